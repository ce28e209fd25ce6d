// Linux implementations of the clock, the process launcher and the component location.
#include "posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ole_time.h"

namespace quorvel::posix {

double SystemClock::Now() {
  // The run-time's Now has whole seconds; the fraction of a second is dropped.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  Zeitpunkt z;
  z.jahr = tm.tm_year + 1900;
  z.monat = tm.tm_mon + 1;
  z.tag = tm.tm_mday;
  z.stunde = tm.tm_hour;
  z.minute = tm.tm_min;
  z.sekunde = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
  return OleDatum(z);
}

SpawnLauncher::~SpawnLauncher() {
  // Children that have ended are reaped; a viewer still open is left running (the operator's
  // window is not closed under them) and is reaped by the system once this process ends.
  for (Handle kind : children_) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(kind), &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

ProcessLauncher::Handle SpawnLauncher::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  try {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // glibc's posix_spawnp reports a failed exec as its result and reaps that child itself.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    children_.insert(pid);
    return pid;
  } catch (...) {
    return -1;
  }
}

bool SpawnLauncher::Wait(Handle handle, int ms) {
  if (children_.count(handle) == 0) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  const auto step = std::chrono::milliseconds(5);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
    if (r == static_cast<pid_t>(handle) || (r < 0 && errno != EINTR)) {
      children_.erase(handle);
      return true;
    }
    if (r < 0) continue;  // interrupted: ask again
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, end - now));
  }
}

namespace {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path();
  std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

}  // namespace

ExecutableLocation::ExecutableLocation() : folder_(ProgramFolder()) {}

}  // namespace quorvel::posix
