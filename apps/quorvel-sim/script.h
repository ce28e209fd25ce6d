// quorvel-sim's scripts: reading them into commands and running them against one control on
// the simulated world, in virtual time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/wert.h"
#include "sim_world.h"

namespace quorvel::simapp {

// A fault of the script itself: the simulator stops with exit status 2 and names the line.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// One word of a line: as written (quotes kept, for values) and as text (quotes removed).
struct Word {
  std::string raw;
  std::string text;
};

// Splits a line into words at blanks; a double-quoted part of a word may hold blanks.
// Raises ScriptError for an unterminated quote.
std::vector<Word> SplitWords(const std::string& line, int line_number);

// One checked command of the script.
struct Command {
  int line = 0;
  std::string name;                      // "tick", "show", ...
  std::vector<std::string> args;         // the words after the name, as text
  Wert value;                            // status, item, var: the value
  bool fail = false;                     // status NAME fail
  std::int32_t count = 1;                // tick N, during-turn N
  std::int16_t number = 0, machine = 0;  // init
  std::shared_ptr<Command> nested;       // during-turn: the command to run
  sim::Operation operation{};            // fail, heal: the operation OP names
};

// Checks one line's words and builds its command; raises ScriptError naming what is wrong.
Command ParseCommand(const std::vector<Word>& words, int line_number);

// Reads a whole script: comment and blank lines are skipped, every other line is checked.
std::vector<Command> ParseScript(std::istream& in);

// Runs the commands against a control in the component folder `dir`, printing every effect
// to `out`. Raises ScriptError for a command that cannot run (no control to press on, ...).
void RunScript(const std::vector<Command>& commands, const std::filesystem::path& dir,
               std::ostream& out);

}  // namespace quorvel::simapp
