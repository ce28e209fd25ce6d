/*
 * Supports tests that let a child process die and then inspect the files it left. Starte launches
 * a program, Warte collects its wait status within a deadline, and Toete repeats a caller's run
 * and check, counting the runs ended by SIGKILL and the temporary files left over. PruefeOrdner
 * and PruefeLog examine a folder and a log after such a run. They report through googletest, and a
 * recorded failure ends the loop in Toete.
 */
#include "crash_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace quorvel::crash {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty one; where the
// difference matters, ask for existence first.
std::string Lies(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Starte(const std::string& programm, const std::vector<std::string>& argumente,
             const fs::path& ausgabe) {
  // The array is built before the fork, so the child needs only plain system calls up to execv. It
  // points into the caller's strings and must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programm.c_str()));
  for (const std::string& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string aus = ausgabe.empty() ? "/dev/null" : ausgabe.string();
  // Output still buffered would be written once more by the child.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    // _exit skips the exit handlers and stream buffers inherited from the parent, which exit would
    // run and flush a second time in the child.
    if (fd < 0 || null < 0) _exit(127);
    ::dup2(fd, 1);
    ::dup2(null, 2);
    execv(programm.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Warte(pid_t pid, std::chrono::milliseconds frist) {
  const Clock::time_point ende = Clock::now() + frist;
  int status = 0;
  while (Clock::now() < ende) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The blocking waitpid reaps the killed child so that no zombie remains. Its status is dropped
  // for -1, so Toete does not count this kill as one of the run's own.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "process " << pid << " still ran after " << frist.count() << " ms";
  return -1;
}

// The environment variable overrides the fixed seed, so a run can be repeated with another one.
// Text that does not begin with a number gives 0.
unsigned Seed(unsigned fest) {
  const char* anderer = std::getenv("QUORVEL_CRASH_SEED");
  return anderer ? static_cast<unsigned>(std::strtoul(anderer, nullptr, 10)) : fest;
}

std::vector<std::string> PruefeOrdner(const fs::path& ordner,
                                      const std::vector<std::string>& dateien) {
  std::set<std::string> erlaubt;
  for (const std::string& d : dateien) {
    erlaubt.insert(d);
    erlaubt.insert(d + ".tmp");
  }
  for (const auto& e : fs::directory_iterator(ordner)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(erlaubt.count(name)) << "left in the folder: " << name;
    // symlink_status does not follow links, so a link to a regular file fails here too.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << name;
  }
  std::vector<std::string> mit_temp;
  for (const std::string& d : dateien) {
    // A leftover temporary file is no failure; it is returned under the name of its target, for
    // Toete to count.
    if (fs::exists(fs::symlink_status(ordner / (d + ".tmp")))) mit_temp.push_back(d);
  }
  return mit_temp;
}

void PruefeLog(const fs::path& log) {
  // A missing or empty log passes: the process may have died before its first line.
  if (!fs::exists(log)) return;
  const std::string inhalt = Lies(log);
  if (inhalt.empty()) return;
  ASSERT_EQ(inhalt.substr(inhalt.size() - 2), "\r\n")
      << log.filename() << ": a torn last line: " << inhalt.substr(inhalt.rfind('\n') + 1);
  // A line's head: its kind, date and time.
  static const std::regex kopf(
      R"([A-Za-z]+; ([0-9]{2}:[0-9]{2}:[0-9]{4}|[0-9]{2}/[0-9]{2}/[0-9]{2}); [0-9]{2}:[0-9]{2}:[0-9]{2}; )");
  std::size_t pos = 0;
  int nummer = 0;
  while (pos < inhalt.size()) {
    const std::size_t ende = inhalt.find("\r\n", pos);
    ASSERT_NE(ende, std::string::npos);
    const std::string zeile = inhalt.substr(pos, ende - pos);
    ++nummer;
    std::smatch m;
    // match_continuous ties the head to the start of the line; the search further down omits it
    // and so finds a second head anywhere in the text.
    const bool mit_kopf = std::regex_search(zeile, m, kopf, std::regex_constants::match_continuous);
    EXPECT_TRUE(mit_kopf) << log.filename() << " line " << nummer << ": " << zeile;
    // The text holds no line end of its own, and no head of another line: a line cut off
    // without its line end would run into the next.
    const std::string text = mit_kopf ? m.suffix().str() : zeile;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos)
        << log.filename() << " line " << nummer << ": " << zeile;
    EXPECT_FALSE(mit_kopf && std::regex_search(text, kopf))
        << log.filename() << " line " << nummer << ": " << zeile;
    // Steps over the two bytes of the line end: in "ab\r\ncd\r\n" pos goes from 0 to 4 to 8, the
    // size, and the loop ends.
    pos = ende + 2;
  }
}

Bilanz Toete(const Plan& plan, const std::function<int(int)>& lauf,
             const std::function<std::vector<std::string>()>& pruefe) {
  Bilanz bilanz;
  for (int nummer = 0; nummer < plan.laeufe && !::testing::Test::HasFailure(); ++nummer) {
    // The time frame counts only once the minimum is reached: with mindestens 20, runs 0 to 19
    // take place however long they last.
    if (nummer >= plan.mindestens && Clock::now() - plan.beginn > plan.zeitrahmen) break;
    ++bilanz.laeufe;
    SCOPED_TRACE("run " + std::to_string(nummer));
    const int status = lauf(nummer);
    // -1 is no wait status and must not reach the macros. A run that finished before its kill
    // counts in laeufe but not in getoetet.
    if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++bilanz.getoetet;
    for (const std::string& datei : pruefe()) ++bilanz.temp_uebrig[datei];
  }
  return bilanz;
}

}  // namespace quorvel::crash
