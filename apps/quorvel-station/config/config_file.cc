/*
 * Lets a file of `key = value` lines stand in for command-line options by turning the lines into
 * arguments, so that both sources go through one parser and one set of rules. FindConfigOption
 * yields the file, ReadConfigFile checks its lines against the given keys and yields arguments
 * with their line numbers, and MergeArguments puts those ahead of the command line's.
 * BlameConfigLine replays the same arguments one at a time to find the line behind a refusal. It
 * shares CommandLineRest with MergeArguments, so both agree on which options the command line
 * replaces.
 */
#include "config/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "config/command_line.h"

namespace quorvel::station {

namespace {

// getline leaves the \r of a CRLF line end on the line; as a blank it is trimmed away.
constexpr const char* kBlanks = " \t\r";

// A text of blanks alone returns early, since substr from npos would throw. For " a b\r" begin is
// 1 and end is 3, so three characters, "a b", remain.
std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

// A key as it may stand in the file: the letters, digits and hyphens of a long option.
bool KeyShape(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A key or value in a message: control bytes shown as \xNN, so that a message cannot break a
// terminal's line or the journal's.
std::string Shown(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  // Read as unsigned, bytes from 0x80 up are not negative and pass unchanged, so UTF-8 stays
  // readable. 0x1B becomes \x1b from its halves 1 and 11.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// The option of the command line's argument `argument` ("--name" or "--name=value"), or empty.
std::string OptionName(const std::string& argument) {
  if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) return {};
  // For "--http=a" the equals sign is at 6, so 4 characters are taken. Without one, npos - 2 is
  // still beyond any length and the rest is the name.
  return argument.substr(2, argument.find('=') - 2);
}

}  // namespace

const std::vector<std::string>& OptionsNotInConfig() {
  static const std::vector<std::string> options = {"help",          "version",      "config",
                                                   "print-symbols", "symbols-base", "symbols-plc"};
  return options;
}

const std::vector<ConfigKey>& ConfigKeys() {
  // The option table's, but those that make the program do something else than run.
  static const std::vector<ConfigKey> keys = [] {
    std::vector<ConfigKey> k;
    const auto& left_out = OptionsNotInConfig();
    for (const OptionSpec& o : OptionTable()) {
      if (std::find(left_out.begin(), left_out.end(), o.name) != left_out.end()) continue;
      const std::string name = o.name;
      // Only station and fault may stand on several lines; a second `stations` line is refused.
      k.push_back({name, o.value_name != nullptr, name == "station" || name == "fault"});
    }
    return k;
  }();
  return keys;
}

// Collects into local lists and hands them over after the last line, so a refusal midway leaves
// the caller's `arguments` and `lines` as they were. On success the old content is replaced, not
// extended.
bool ReadConfigFile(const std::string& file, const std::vector<ConfigKey>& keys,
                    std::vector<std::string>& arguments, std::string& error,
                    std::vector<int>* lines) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  std::vector<std::string> read;
  std::vector<int> read_lines;
  std::map<std::string, int> first_line;  // of each key
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file + ":" + std::to_string(number) + ": ";
    // The arguments go on as C strings (see argv in BlameConfigLine), where a NUL would cut the
    // value short.
    if (line.find('\0') != std::string::npos) {
      error = where + "a NUL byte";
      return false;
    }
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    // The first equals sign divides the line, so `viewer = a=b` has the value a=b.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      error = where + "not key = value: " + Shown(text);
      return false;
    }
    const std::string key = Trimmed(text.substr(0, equals));
    const std::string value = Trimmed(text.substr(equals + 1));
    const auto known =
        std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == key; });
    if (!KeyShape(key) || known == keys.end()) {
      error = where + "unknown key " + Shown(key) + " (the keys are the long options)";
      return false;
    }
    // On a repeat emplace changes nothing and `first` is the earlier entry with its line. Switches
    // set off are entered too, so `headless = no` and then `headless = yes` is refused.
    const auto [first, fresh] = first_line.emplace(key, number);
    if (!fresh && !known->repeatable) {
      error = where + key + " is given twice (first on line " + std::to_string(first->second) + ")";
      return false;
    }
    if (known->takes_value) {
      if (value.empty()) {
        error = where + key + " wants a value";
        return false;
      }
      read.push_back("--" + key + "=" + value);
      // One number for each argument: BlameConfigLine pairs the two lists by index. A switch set
      // off adds to neither.
      read_lines.push_back(number);
    } else if (value == "yes" || value == "true" || value == "on" || value == "1") {
      read.push_back("--" + key);
      read_lines.push_back(number);
    } else if (value != "no" && value != "false" && value != "off" && value != "0") {
      error = where + key + " is yes or no, not " + Shown(value);
      return false;
    }
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells them
  // apart, so half a file is not taken for a whole one.
  if (in.bad()) {
    error = file + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  arguments = std::move(read);
  if (lines != nullptr) *lines = std::move(read_lines);
  return true;
}

bool FindConfigOption(const std::vector<std::string>& command_line, std::string& file,
                      std::string& error) {
  file.clear();
  bool seen = false;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    const std::string& a = command_line[i];
    if (a == "--") break;
    std::string value;
    if (a == "--config") {
      if (i + 1 >= command_line.size()) {
        error = "--config wants a file";
        return false;
      }
      value = command_line[++i];
    } else if (a.rfind("--config=", 0) == 0) {
      value = a.substr(9);
    } else {
      continue;
    }
    if (value.empty()) {
      error = "--config wants a file";
      return false;
    }
    if (seen) {
      error = "--config is given twice";
      return false;
    }
    seen = true;
    file = value;
  }
  return true;
}

namespace {

// The command line without its --config, and the options it names.
void CommandLineRest(const std::vector<std::string>& command_line, std::vector<std::string>& rest,
                     std::vector<std::string>& given) {
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    const std::string& a = command_line[i];
    if (a == "--config") {
      // The file's name goes too; left in `rest` it would be a stray argument, which the parser
      // refuses.
      ++i;
      continue;
    }
    if (a.rfind("--config=", 0) == 0) continue;
    const std::string name = OptionName(a);
    if (!name.empty()) given.push_back(name);
    rest.push_back(a);
  }
}

}  // namespace

std::string BlameConfigLine(const std::string& file, const std::vector<std::string>& arguments,
                            const std::vector<int>& lines,
                            const std::vector<std::string>& command_line) {
  std::vector<std::string> rest, given;
  CommandLineRest(command_line, rest, given);
  // The file's options one after the other, as the run applies them; each station named by
  // its line.
  Options so_far;
  // `so_far` grows from line to line, so a fault that overlaps an earlier one is blamed on the
  // later line.
  for (std::size_t k = 0; k < arguments.size() && k < lines.size(); ++k) {
    const std::string name = OptionName(arguments[k]);
    if (std::find(given.begin(), given.end(), name) != given.end()) continue;
    const std::string where = file + ":" + std::to_string(lines[k]);
    std::string program = "quorvel-station", argument = arguments[k], error;
    char* argv[] = {program.data(), argument.data(), nullptr};
    std::vector<Setting> settings;
    if (!ParseCommandLine(2, argv, settings, error)) return where + ": " + error;
    const std::size_t before = so_far.stations.size();
    for (const Setting& setting : settings) {
      // A station list names the line of its own file that it refuses.
      if (!ApplySetting(so_far, setting, error))
        return name == "stations" ? error : where + ": " + error;
    }
    if (name == "station") {
      // Replaces the label ApplySetting gave (`--station ...`), because DistinctStations quotes
      // it. Stations from a list keep the label with their own file's line.
      for (std::size_t i = before; i < so_far.station_given.size(); ++i) {
        so_far.station_given[i] = where;
      }
    }
    // The message names both places.
    if (so_far.stations.size() != before && !DistinctStations(so_far, error)) return error;
  }
  // Rules between options, such as --plc needing --symbols, belong to CheckOptions, which is not
  // run here; breaking only those gives an empty result.
  return {};
}

// Drops the file's options by name, not by value: one --station on the command line removes all of
// the file's. The program's name comes first because the parser starts reading at argv[1].
std::vector<std::string> MergeArguments(const std::string& program,
                                        const std::vector<std::string>& from_file,
                                        const std::vector<std::string>& command_line) {
  std::vector<std::string> given;  // the options the command line names
  std::vector<std::string> rest;   // the command line without --config
  CommandLineRest(command_line, rest, given);
  std::vector<std::string> merged{program};
  for (const std::string& a : from_file) {
    if (std::find(given.begin(), given.end(), OptionName(a)) == given.end()) merged.push_back(a);
  }
  merged.insert(merged.end(), rest.begin(), rest.end());
  return merged;
}

}  // namespace quorvel::station
