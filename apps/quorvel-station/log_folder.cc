/*
 * Checks log folders before use and words a warning for each distinct one that cannot take a log
 * file; LogFolderWarnings turns the reasons from LogFolderProblem into full sentences.
 */
#include "log_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvel::station {

std::string LogFolderProblem(const std::filesystem::path& ordner) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(ordner, ec);
  // Tested before ec, because a missing path may set ec as well and would then read as "cannot be
  // reached".
  if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
  if (ec) return "cannot be reached (" + ec.message() + ")";
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  // Creating a file takes write and search permission on the folder.
  if (access(ordner.c_str(), W_OK | X_OK) != 0) {
    return "cannot be written (" + std::string(std::strerror(errno)) + ")";
  }
  return "";
}

std::vector<std::string> LogFolderWarnings(const std::vector<std::string>& ordner) {
  std::vector<std::string> warnungen;
  std::vector<std::string> gesehen;
  for (const std::string& o : ordner) {
    // Compares the plain text: "/log" given twice warns once, but "/log" and "/log/" count as two
    // folders.
    if (std::find(gesehen.begin(), gesehen.end(), o) != gesehen.end()) continue;
    gesehen.push_back(o);
    const std::string problem = LogFolderProblem(o);
    if (!problem.empty()) {
      warnungen.push_back("the log folder " + o + " " + problem + ": no log is written there");
    }
  }
  return warnungen;
}

}  // namespace quorvel::station
