// The last lines of a station's log, for the dashboard's station detail: read only, from the
// file the host names, never from a path a request brings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvel::station::dashboard {

// At most this much of a log's end is read for its last lines, however long they are.
inline constexpr std::size_t kLogTailBytes = 1 << 20;

// The last `lines` lines of the regular file `file` (a symbolic link is followed; a FIFO,
// device or folder is refused without being opened for reading), as they stand. False with
// the reason in `error`.
bool LogTail(const std::filesystem::path& file, int lines, std::string& text, std::string& error);

}  // namespace quorvel::station::dashboard
