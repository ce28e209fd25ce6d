// The command line of quorvel-station: every option once, in one table that the parser, the
// help text and the man page (help2man, from --help) are made from.
#pragma once

#include <string>
#include <vector>

#include "config/options.h"

namespace quorvel::station {

// Where an option stands in --help.
enum class OptionGroup { Stations, Server, Controller, Service, Panel, Tests, Program };

struct OptionSpec {
  const char* name;        // the long name, without dashes
  const char* short_name;  // one letter, or nullptr
  const char* value_name;  // what the value is called in --help; nullptr: a switch
  OptionGroup group;
  const char* help;  // one or more sentences, wrapped to the width of --help
};

// Every option of quorvel-station, in the order of --help.
const std::vector<OptionSpec>& OptionTable();

// Reads argv[1..] with Qt's QCommandLineParser (--name value and --name=value) into the
// settings it holds, in their order (a repeated option once each time). False with a message
// in `error` for an unknown option or argument, a missing value, or a value given to a
// switch. Needs no application object; each byte of argv reaches the value as it was given.
bool ParseCommandLine(int argc, char** argv, std::vector<Setting>& settings, std::string& error);

// Reads argv[1..] (ParseCommandLine) and applies what it read to `options` (ApplySettings).
bool Parse(int argc, char** argv, Options& options, std::string& error);

// The text of --help, from OptionTable, within 80 columns.
std::string HelpText();

}  // namespace quorvel::station
