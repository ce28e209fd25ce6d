// The configuration file of quorvel-station (--config FILE): the long options, one a line, as
// `key = value`, read into the arguments they stand for, ahead of the command line's own.
#pragma once

#include <string>
#include <vector>

namespace quorvel::station {

// An option the file may set: its long name, and whether it takes a value (`server = URL`) or
// is a switch (`headless = yes`).
struct ConfigKey {
  std::string name;
  bool takes_value = true;
};

// Reads FILE: blank lines and lines whose first non-blank character is `#` are skipped; every
// other line is `key = value` with a key of `keys` (blanks around the key, the `=` and the value
// do not count, so a value keeps the blanks inside it). A key with a value gives `--key=value`,
// a switch set to yes, true, on or 1 gives `--key` and one set to no, false, off or 0 gives
// nothing. The arguments come in the file's order. Returns false with "FILE:LINE: reason" in
// `error` for a line that is none of these, and "FILE: reason" for a file that cannot be read.
bool ReadConfigFile(const std::string& file, const std::vector<ConfigKey>& keys,
                    std::vector<std::string>& arguments, std::string& error);

// The value of --config FILE or --config=FILE among the command line's arguments (argv[1..]),
// empty without one. Returns false with a message for --config without a file or given twice.
bool FindConfigOption(const std::vector<std::string>& command_line, std::string& file,
                      std::string& error);

// The arguments of a run with a configuration file: the program's name, the file's arguments,
// then the command line's (without its --config). The command line wins: of an option given
// once the parser keeps the last value, and a repeatable option (such as station) that the
// command line gives replaces all of the file's values of it.
std::vector<std::string> MergeArguments(const std::string& program,
                                        const std::vector<std::string>& from_file,
                                        const std::vector<std::string>& command_line,
                                        const std::vector<std::string>& repeatable);

}  // namespace quorvel::station
