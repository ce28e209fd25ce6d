// The configuration file of quorvel-station (--config FILE): the long options, one a line, as
// `key = value`, read into the arguments they stand for, ahead of the command line's own.
#pragma once

#include <string>
#include <vector>

namespace quorvel::station {

// An option the file may set: its long name, whether it takes a value (`server = URL`) or is a
// switch (`headless = yes`), and whether it may stand on many lines (`station`).
struct ConfigKey {
  std::string name;
  bool takes_value = true;
  bool repeatable = false;
};

// The keys of the file: every long option of quorvel-station but those that make it do
// something else than run (help, version, print-symbols, symbols-base) and config itself.
const std::vector<ConfigKey>& ConfigKeys();
// The options the file cannot set, for the test that every option is one or the other.
const std::vector<std::string>& OptionsNotInConfig();

// Reads FILE: blank lines and lines whose first non-blank character is `#` are skipped; every
// other line is `key = value` with a key of `keys` (blanks around the key, the `=` and the value
// do not count, so a value keeps the blanks inside it). A key with a value gives the argument
// `--key=value`, a switch set to yes, true, on or 1 gives `--key` and one set to no, false, off
// or 0 gives nothing. The arguments come in the file's order. Returns false with
// "FILE:LINE: reason" in `error` for a line that is none of these or that repeats a key that
// is not repeatable, and "FILE: reason" for a file that cannot be read.
// With `lines`, the line of each argument (in the same order).
bool ReadConfigFile(const std::string& file, const std::vector<ConfigKey>& keys,
                    std::vector<std::string>& arguments, std::string& error,
                    std::vector<int>* lines = nullptr);

// The value of --config FILE or --config=FILE among the command line's arguments (argv[1..]),
// empty without one. Returns false with a message for --config without a file or given twice.
bool FindConfigOption(const std::vector<std::string>& command_line, std::string& file,
                      std::string& error);

// The arguments of a run with a configuration file: the program's name, the file's arguments
// (as ReadConfigFile gives them), then the command line's without its --config. The command
// line wins: an option it gives, once or repeated (such as station), replaces all of the
// file's values of that option.
// For options of FILE (`arguments` at their `lines`, as ReadConfigFile gives them) and the
// command line that do not apply: the file's first line that is to blame, as "FILE:LINE:
// reason" (a station list's own "--stations F line N: reason"), or empty when none is. A line
// is to blame when its value is refused on its own, or
// when its stations are also those of a line before it ("FILE:2 and FILE:5 are both station
// M7_Quorvel_1", the two places). Lines whose option the command line replaces are left out.
std::string BlameConfigLine(const std::string& file, const std::vector<std::string>& arguments,
                            const std::vector<int>& lines,
                            const std::vector<std::string>& command_line);

std::vector<std::string> MergeArguments(const std::string& program,
                                        const std::vector<std::string>& from_file,
                                        const std::vector<std::string>& command_line);

}  // namespace quorvel::station
