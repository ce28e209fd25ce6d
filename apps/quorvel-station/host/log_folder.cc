/*
 * Turns paths into warning texts, with an empty string standing for no problem. A folder is judged
 * by its file status first and then by an access check, so nothing is created in it. The two list
 * functions call such a check once per distinct name and put what it returns into a full sentence.
 */
#include "host/log_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "base/datei.h"

namespace quorvel::station {

std::string LogFolderProblem(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(folder, ec);
  // Tested before ec, since a missing path can set ec as well. A path below a plain file also
  // counts as not_found.
  if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
  if (ec) return "cannot be reached (" + ec.message() + ")";
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  // Creating a file takes write and search permission on the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot be written (" + std::string(std::strerror(errno)) + ")";
  }
  return "";
}

std::vector<std::string> LogFolderWarnings(const std::vector<std::string>& folder) {
  std::vector<std::string> warnings;
  std::vector<std::string> seen;
  for (const std::string& o : folder) {
    // Names are compared as written: "logs" and "logs/" are two folders here.
    if (std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
    seen.push_back(o);
    const std::string problem = LogFolderProblem(o);
    if (!problem.empty()) {
      warnings.push_back("the log folder " + o + " " + problem + ": no log is written there");
    }
  }
  return warnings;
}

std::vector<std::string> FileWarnings(const std::string& settings,
                                      const std::vector<std::string>& logs) {
  std::vector<std::string> warnings;
  if (const std::string problem = DateiProblem(settings); !problem.empty()) {
    warnings.push_back("the settings file " + settings + " " + problem + ": it reads as missing");
  }
  std::unordered_set<std::string> seen;
  for (const std::string& log : logs) {
    // The settings name is not entered in seen, so a log of the same name is still checked.
    if (!seen.insert(log).second) continue;
    if (const std::string problem = DateiProblem(log); !problem.empty()) {
      warnings.push_back("the log " + log + " " + problem + ": no line is written to it");
    }
  }
  return warnings;
}

}  // namespace quorvel::station
