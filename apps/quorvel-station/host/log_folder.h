// The host's look at the stations' log folders at start: the component loses log lines
// silently when its folder is missing, so the host says so, once per folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::station {

// Why no log file can be written into `folder`, or empty when one can: the folder is
// missing, is no folder, or this process may not create files in it.
std::string LogFolderProblem(const std::filesystem::path& folder);

// One warning for each folder named (first naming first, each folder once) in which no log
// file can be written.
std::vector<std::string> LogFolderWarnings(const std::vector<std::string>& folder);

// One warning for the settings file and for each log (each name once, in the order named)
// that the component refuses to read or append to: a FIFO, a socket or a device under the
// name, or a link in a folder that others may write.
std::vector<std::string> FileWarnings(const std::string& settings,
                                      const std::vector<std::string>& logs);

}  // namespace quorvel::station
