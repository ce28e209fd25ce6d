// Files replaced in one step: the new version is written under the target's one temporary
// name and takes the target's place only once it is complete and on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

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
