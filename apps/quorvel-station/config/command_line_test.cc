// The one command line: every option in both forms, the settings in their order, and the
// help made from the same table.
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace quorvel::station {
namespace {

// Runs the parser over `args` behind a made-up program name. argv points into the strings of this
// function's own copy, so `args` must not change once the pointers are taken. The closing nullptr
// is not counted in argc, as in main. A refusal gives an empty list and leaves the reason in
// `error`, which is cleared first so that no message of an earlier call remains.
std::vector<Setting> Read(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<Setting> settings;
  error.clear();
  if (!ParseCommandLine(static_cast<int>(args.size()), argv.data(), settings, error)) return {};
  return settings;
}

// Goes through OptionTable itself, so a new option is tested without a change here. Only the
// parser runs, not ApplySetting, which is why the same value suits options that want a number or
// an address.
TEST(CommandLine, EveryOptionTakesItsValueAfterItsNameOrAfterAnEqualsSign) {
  for (const OptionSpec& o : OptionTable()) {
    SCOPED_TRACE(o.name);
    const std::string dashed = std::string("--") + o.name;
    std::string error;
    if (o.value_name == nullptr) {
      const std::vector<Setting> s = Read({dashed}, error);
      ASSERT_EQ(s.size(), 1u) << error;
      EXPECT_EQ(s[0].name, o.name);
      EXPECT_EQ(s[0].value, "");
      Read({dashed + "=1"}, error);
      EXPECT_EQ(error, dashed + " takes no value");
      continue;
    }
    // The value holds an equals sign of its own: in `--name=a=b` only the first one may divide
    // name from value.
    const std::vector<Setting> apart = Read({dashed, "a=b"}, error);
    ASSERT_EQ(apart.size(), 1u) << error;
    const std::vector<Setting> joined = Read({dashed + "=a=b"}, error);
    ASSERT_EQ(joined.size(), 1u) << error;
    EXPECT_EQ(apart[0].name, o.name);
    EXPECT_EQ(apart[0].value, "a=b");
    EXPECT_EQ(joined[0].name, o.name);
    EXPECT_EQ(joined[0].value, "a=b");
    // The option stands last, so nothing is left to be its value.
    Read({"--headless", dashed}, error);
    EXPECT_EQ(error, dashed + " needs a value");
  }
}

TEST(CommandLine, KeepsTheOptionsOfEveryGroupInTheirOrderUnderTheirLongNames) {
  std::string error;
  // Mixes both forms: eleven arguments make eight settings. -h must come back as help, and the two
  // stations stay apart at positions 0 and 4 instead of being joined.
  const std::vector<Setting> s =
      Read({"--station=1:1:A", "--plc", "modbus://h", "-h", "--server=mqtt://h", "--station",
            "2:1:B", "--http", "127.0.0.1:0", "--fault=1:stall:1-2", "--print-symbols"},
           error);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"station", "1:1:A"},     {"plc", "modbus://h"}, {"help", ""},
      {"server", "mqtt://h"},   {"station", "2:1:B"},  {"http", "127.0.0.1:0"},
      {"fault", "1:stall:1-2"}, {"print-symbols", ""}};
  // Stops the test on a wrong count, since the loop would otherwise index past the end of
  // `expected`.
  ASSERT_EQ(s.size(), expected.size()) << error;
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].name, expected[i].first) << i;
    EXPECT_EQ(s[i].value, expected[i].second) << i;
  }
}

// The settings of another source (a configuration file, say) go through the same rules as
// the command line's.
TEST(CommandLine, SettingsFromElsewhereMeetTheSameRules) {
  Options o;
  std::string error;
  // Each setting is accepted by itself; the refusal comes from CheckOptions after the last one, as
  // plc-timeout is given without plc.
  EXPECT_FALSE(
      ApplySettings(o, {{"station", "3:1:M9"}, {"plc-timeout", "250"}, {"dir", "/d"}}, error));
  EXPECT_EQ(error, "--symbols and --plc-timeout belong to --plc");
  Options p;
  ASSERT_TRUE(ApplySettings(p, {{"station", "3:1:M9"}, {"dir", "/d"}, {"after", "2.5"}}, error))
      << error;
  ASSERT_EQ(p.stations.size(), 1u);
  EXPECT_EQ(p.stations[0].number, 3);
  EXPECT_EQ(p.dir, "/d");
  // 2.5 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(p.after, 2.5);
  Options q;
  EXPECT_FALSE(ApplySettings(q, {{"frobnicate", "1"}}, error));
  EXPECT_EQ(error, "unknown option --frobnicate");
}

TEST(CommandLine, TheHelpNamesEveryOptionOnceInItsGroupWithin80Columns) {
  const std::string help = HelpText();
  std::istringstream lines(help);
  std::string line, group;
  std::set<std::string> shown, groups;
  for (int n = 1; std::getline(lines, line); ++n) {
    EXPECT_LE(line.size(), 80u) << "line " << n << ": " << line;
    // A group's heading starts in the first column and ends in a colon; the options are indented.
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      EXPECT_TRUE(groups.insert(line).second) << "group twice: " << line;
      group = line;
    }
    for (const OptionSpec& o : OptionTable()) {
      const std::string start = std::string("  ") +
                                (o.short_name ? std::string("-") + o.short_name + ", " : "") +
                                "--" + o.name;
      if (line.rfind(start, 0) != 0) continue;
      // A name that ends its line counts as followed by a blank.
      const char after = line.size() > start.size() ? line[start.size()] : ' ';
      if (after != ' ') continue;  // --station is not --stations
      EXPECT_TRUE(shown.insert(o.name).second) << o.name << " shown twice";
    }
  }
  // `shown` takes names from the table only, so equal sizes mean that no option is absent from the
  // help.
  EXPECT_EQ(shown.size(), OptionTable().size());
  for (const char* g : {"Stations:", "Communication server:", "Controller:", "Service:", "Panel:",
                        "Simulation and tests:"}) {
    EXPECT_EQ(groups.count(g), 1u) << g;
  }
}

}  // namespace
}  // namespace quorvel::station
