// Files replaced in one step: the new version is written under the target's one temporary
// name and takes the target's place only once it is complete and on disk. Files read or
// appended to are opened without waiting and only when they are regular files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// Opens `name` for reading (`flags` O_RDONLY) or appending (O_WRONLY | O_APPEND | O_CREAT,
// created with mode 0666 less the umask) without ever waiting: a FIFO or a device under the
// name is refused, not waited on, and only a regular file stays open (O_NONBLOCK, which a
// regular file's reads and writes ignore, stays set). A symbolic link under the name is followed
// only when nobody but this process's user and root can have put it there: its folder belongs to
// one of them and neither its group nor others may write it (in a folder others may write, someone
// else can plant a link to a file the process may write and the other may not). Returns the
// descriptor, with `status` of the open file, or -1 with errno set: ENOENT when nothing is there,
// EINVAL for a file that is not regular, ELOOP for a link that is not followed, else the open's
// own. With Links::Folgen a link is followed wherever it stands (a name the user gave on the
// command line, where a link is the user's own choice).
enum class Links { NurEigene, Folgen };
int OeffneDatei(const std::filesystem::path& name, int flags, struct stat& status,
                Links links = Links::NurEigene);

// The whole of the regular file `name`, opened as OeffneDatei opens it, into `inhalt`, and
// `status` as at the open. False, with errno set, when it cannot be opened or read to its end;
// `inhalt` is then left as it was.
bool LiesGanz(const std::filesystem::path& name, std::string& inhalt, struct stat& status,
              Links links = Links::NurEigene);

// Why `name` could not be read or appended to as a regular file, in words for a message
// ("is a FIFO, not a regular file"); empty when it can be, or when nothing is there yet.
// Looks at the name only (lstat and stat), opens nothing, never waits.
std::string DateiProblem(const std::filesystem::path& name, Links links = Links::NurEigene);

// The one temporary name of `ziel`, beside it: "<ziel>.tmp". A write cut off by a crash
// leaves it behind; the next write to `ziel` removes it first.
std::filesystem::path TempName(const std::filesystem::path& ziel);

// Removes a temporary file (or link) left beside `ziel` by a write that was cut off; a
// folder of that name is nobody's leftover and stays. Never fails.
void EntferneTemp(const std::filesystem::path& ziel);

// The new version of one file. Creating it removes a file or link left under the temporary
// name and creates the temporary file afresh (never through a link); text is
// collected and written in large pieces. Ersetze puts the file in the target's place; until
// then the target stays as it was, and an object that goes without it removes its temporary
// file again.
class Ersatzdatei {
 public:
  explicit Ersatzdatei(std::filesystem::path ziel);
  Ersatzdatei(const Ersatzdatei&) = delete;
  Ersatzdatei& operator=(const Ersatzdatei&) = delete;
  ~Ersatzdatei();

  // False when the temporary file could not be created.
  bool Offen() const { return fd_ >= 0; }
  // False when the file is not open or a write has failed, this one or an earlier one.
  bool Schreibe(std::string_view text);
  // Writes what is left, gives the file the target's permissions, flushes it to disk,
  // renames it over the target and flushes the folder. False when the file could not be
  // completed, flushed or renamed: the target is then as it was.
  bool Ersetze();

 private:
  bool Leere();
  // Writes all of `text`; false (and the object failed) when a write fails.
  bool Ganz(std::string_view text);

  std::filesystem::path ziel_;
  std::filesystem::path temp_;
  std::string puffer_;
  int fd_ = -1;
  bool angelegt_ = false;
  bool fehler_ = false;
  bool ersetzt_ = false;
};

}  // namespace quorvel
