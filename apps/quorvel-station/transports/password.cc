#include "transports/password.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/datei.h"

namespace quorvel::station {

namespace {

std::string& Taken() {
  static std::string taken;
  return taken;
}

}  // namespace

void ForgetPasswordForTesting() { Taken().clear(); }

const std::string& TakePasswordFromEnvironment() {
  std::string& taken = Taken();
  if (char* value = std::getenv(kPasswordVariable); value != nullptr) {
    taken = value;
    // The bytes of the initial environment stay in the process's memory after unsetenv;
    // blanked, they are gone from /proc/PID/environ as well.
    std::memset(value, 'x', std::strlen(value));
    unsetenv(kPasswordVariable);
  }
  return taken;
}

bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error) {
  std::string text;
  struct stat status {};
  // A name given on the command line: a link there is the user's own choice.
  if (!LiesGanz(file, text, status, Links::Folgen)) {
    const int cause = errno;
    const std::string problem = DateiProblem(file, Links::Folgen);
    error = "the password file " + file + " " +
            (problem.empty() ? "cannot be read: " + std::string(std::strerror(cause)) : problem);
    return false;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    error = "the password file " + file + " has mode " + mode +
            ": it must be readable by its owner only (chmod 600 " + file + ")";
    return false;
  }
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = "the password file " + file + " holds no password on its first line";
    return false;
  }
  password = std::move(line);
  return true;
}

bool HostPassword(const std::string& file, std::string& password, std::string& error) {
  if (file.empty()) {
    password = TakePasswordFromEnvironment();
    return true;
  }
  return ReadPasswordFile(file, password, error);
}

}  // namespace quorvel::station
