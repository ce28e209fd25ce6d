// What the crash tests share: starting a program to be killed, the checks of its component
// folder after a kill (whole lines in the log, nothing but the files and one temporary file
// each) and the runs that kill it at random moments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::crash {

using Clock = std::chrono::steady_clock;

std::string Lies(const std::filesystem::path& p);

// Starts `programm` with `argumente`, its standard output in `ausgabe` and its standard
// error thrown away (both thrown away when `ausgabe` is empty).
pid_t Starte(const std::string& programm, const std::vector<std::string>& argumente,
             const std::filesystem::path& ausgabe = {});

// Waits for `pid` to end by itself, up to `frist`; after that it is killed and the wait
// counts as failed. Returns the status waitpid gave, -1 for a process that had to be killed.
int Warte(pid_t pid, std::chrono::milliseconds frist);

// The seed of the kill moments: `fest` unless QUORVEL_CRASH_SEED names another, so a failed
// run can be repeated with the seed it printed.
unsigned Seed(unsigned fest);

// Every entry of `ordner` is one of `dateien` or its one temporary file "<name>.tmp", and a
// regular file, not a link or a folder. Returns the names of `dateien` whose temporary file
// is there.
std::vector<std::string> PruefeOrdner(const std::filesystem::path& ordner,
                                      const std::vector<std::string>& dateien);

// The log holds whole lines "kind; date; time; text" only, each ended by CR LF, and no line
// holds the head of another (a line cut off and the next written after it). The date is
// dd:mm:yyyy; the cut's own first line gives it as mm/dd/yy. A log that is missing or empty
// passes.
void PruefeLog(const std::filesystem::path& log);

// How the runs are killed: at most `laeufe` runs, stopping after `zeitrahmen` (counted from
// `beginn`) but not before `mindestens` runs.
struct Plan {
  int laeufe = 0;
  int mindestens = 0;
  std::chrono::seconds zeitrahmen{};
  Clock::time_point beginn{};
};

struct Bilanz {
  int laeufe = 0;
  int getoetet = 0;                        // killed with SIGKILL, not ended by themselves
  std::map<std::string, int> temp_uebrig;  // per file: the runs that left its temporary file

  int Uebrig(const std::string& datei) const {
    const auto it = temp_uebrig.find(datei);
    return it == temp_uebrig.end() ? 0 : it->second;
  }
};

// Runs `lauf` until the plan or a failed check ends it. `lauf(nummer)` starts the program,
// kills it at a moment of its choice and returns the status waitpid gave; `pruefe()` then
// checks the folder and returns the files whose temporary file was left (PruefeOrdner).
Bilanz Toete(const Plan& plan, const std::function<int(int)>& lauf,
             const std::function<std::vector<std::string>()>& pruefe);

}  // namespace quorvel::crash
