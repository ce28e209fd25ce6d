// What a reload reads again: the options that cannot change at run time, and the line of the
// configuration file that a refused list is blamed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "config/command_line.h"
#include "config/config_file.h"

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// Parses arguments that a test expects to be valid. It uses EXPECT because ASSERT works only in
// functions returning void; after a failure the options are returned as they are. The program name
// is inserted before the pointers are taken, since the insertion moves the strings.
Options Parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Options o;
  std::string error;
  EXPECT_TRUE(Parse(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
  return o;
}

// A run's options, and the same with one option changed: the reload names that one.
struct Changed {
  const char* option;
  std::vector<std::string> running;
  std::vector<std::string> read;
};

const std::vector<Changed>& ChangedRows() {
  // Built on the first call and shared by the tests that walk it. Rows bring along what their
  // option depends on: --symbols needs --plc, so both sides hold the same --plc. Some rows compare
  // a given value with the default, such as --plc-timeout 50 against 1000.
  static const std::vector<Changed> rows = {
      {"dir", {"--dir", "/a"}, {"--dir", "/b"}},
      {"server", {"--server", "mqtt://h"}, {"--server", "mqtt://g"}},
      {"mqtt-ca",
       {"--server", "mqtts://h", "--mqtt-ca", "a.pem"},
       {"--server", "mqtts://h", "--mqtt-ca", "b.pem"}},
      {"mqtt-prefix", {"--server", "mqtt://h"}, {"--server", "mqtt://h", "--mqtt-prefix", "p"}},
      {"mqtt-password-file",
       {"--server", "mqtt://h", "--mqtt-password-file", "a"},
       {"--server", "mqtt://h", "--mqtt-password-file", "b"}},
      {"host-id",
       {"--server", "mqtt://h", "--host-id", "a"},
       {"--server", "mqtt://h", "--host-id", "b"}},
      {"plc", {"--plc", "modbus://a", "--symbols", "s"}, {"--plc", "modbus://b", "--symbols", "s"}},
      {"symbols",
       {"--plc", "modbus://a", "--symbols", "s"},
       {"--plc", "modbus://a", "--symbols", "t"}},
      {"plc-timeout",
       {"--plc", "modbus://a", "--symbols", "s"},
       {"--plc", "modbus://a", "--symbols", "s", "--plc-timeout", "50"}},
      {"plc-scan",
       {"--plc", "modbus://a", "--symbols", "s", "--plc-scan", "20"},
       {"--plc", "modbus://a", "--symbols", "s", "--plc-scan", "30"}},
      {"http", {"--http", "127.0.0.1:1"}, {"--http", "127.0.0.1:2"}},
      {"http-token-file",
       {"--http", "127.0.0.1:1"},
       {"--http", "127.0.0.1:1", "--http-token-file", "t"}},
      {"log-format", {}, {"--log-format", "journal"}},
      {"status-lines", {"--status-lines", "off"}, {"--status-lines", "changes"}},
      {"languages", {}, {"--languages", "/l"}},
      {"language", {"--language", "de"}, {"--language", "en"}},
      {"viewer", {"--viewer", "less"}, {"--viewer", "less -N"}},
      {"headless", {}, {"--headless"}},
      {"fault", {"--fault", "1:outage:5"}, {"--fault", "1:outage:6"}},
      {"screenshot", {}, {"--screenshot", "p.png"}},
      {"after", {"--after", "5"}, {"--after", "5.5"}},
  };
  return rows;
}

TEST(FixedOptionsChanged, NamesTheOneOptionThatChanged) {
  for (const Changed& row : ChangedRows()) {
    const Options running = Parsed(row.running);
    // Equality with a one-element list also fails on a second name, so an option reported along
    // with the changed one shows up.
    EXPECT_EQ(FixedOptionsChanged(running, Parsed(row.read)), std::vector<std::string>{row.option})
        << row.option;
    // The same arguments parsed a second time: two separate Options with equal contents must count
    // as unchanged.
    EXPECT_TRUE(FixedOptionsChanged(running, Parsed(row.running)).empty()) << row.option;
  }
}

// Every option of the file but the stations is one that a reload keeps: a new option that is
// not compared would change nothing at a reload, without a word.
TEST(FixedOptionsChanged, CoversEveryKeyOfTheFileButTheStations) {
  // Taking the names from the rows ties this test to the one before: a new key in ConfigKeys fails
  // here until it has a row, and that row fails there until the option is compared. A row whose
  // key is gone fails too.
  std::set<std::string> covered;
  for (const Changed& row : ChangedRows()) covered.insert(row.option);
  std::set<std::string> keys;
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.name != "station" && key.name != "stations") keys.insert(key.name);
  }
  EXPECT_EQ(covered, keys);
}

TEST(FixedOptionsChanged, TheStationsAreNoneOfThemAndSeveralComeInTheTablesOrder) {
  EXPECT_TRUE(FixedOptionsChanged(Parsed({"--station", "1:1:M7"}),
                                  Parsed({"--station", "2:1:M7", "--station", "3:1:M8"}))
                  .empty());
  // The server goes from absent to given and http from port 2 to 3; vectors compare element by
  // element, so the names must come in this order.
  const std::vector<std::string> both = {"server", "http"};
  EXPECT_EQ(FixedOptionsChanged(Parsed({"--http", "127.0.0.1:2"}),
                                Parsed({"--server", "mqtt://h", "--http", "127.0.0.1:3"})),
            both);
}

// Gives each test its own folder with a configuration file, and a helper that takes a text through
// ReadConfigFile and BlameConfigLine.
class BlameConfigLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quorvel-blame-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "quorvel-station.conf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The blame for `text` as the file, with `command_line` beside it.
  std::string Blame(const std::string& text, const std::vector<std::string>& command_line = {}) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Each call overwrites the last text.
    std::ofstream(file_, std::ios::binary) << text;
    std::vector<std::string> arguments;
    std::vector<int> lines;
    std::string error;
    EXPECT_TRUE(ReadConfigFile(file_, ConfigKeys(), arguments, error, &lines)) << error;
    EXPECT_EQ(arguments.size(), lines.size());
    return BlameConfigLine(file_, arguments, lines, command_line);
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(BlameConfigLineTest, NamesTheLineOfARefusedValue) {
  // Comments and blank lines count: in the first row the bad station is on the fourth line. Its
  // "2:1::" is the value "2:1:" followed by the message's own colon.
  const struct {
    const char* name;
    const char* text;
    const char* blame;  // after "FILE:"
  } rows[] = {
      {"empty designation", "# list\nstation = 1:1:M7\n\nstation = 2:1:\n",
       "4: --station 2:1:: the designation is empty"},
      {"not a station", "station = 1:M7\n",
       "1: --station wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not 1:M7"},
      {"bad address", "headless = yes\nhttp = localhost:80\n",
       "2: --http wants a numeric ADDRESS:PORT, e.g. 127.0.0.1:9464 or [::1]:9464, not "
       "localhost:80"},
      {"bad seconds", "after = 1e3\n",
       "1: --after wants a number of seconds up to 604800 (a week), such as 5 or 2.5, not 1e3"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Blame(row.text), file_ + ":" + row.blame) << row.name;
  }
}

TEST_F(BlameConfigLineTest, AStationListNamesItsOwnLine) {
  const std::string list = (dir_ / "stations").string();
  std::ofstream(list) << "1:1:M7\n# two\n2:1:\n";
  EXPECT_EQ(Blame("headless = yes\nstations = " + list + "\n"),
            "--stations " + list + " line 3: station 2:1:: the designation is empty");
}

TEST_F(BlameConfigLineTest, NamesBothLinesOfAStationGivenTwice) {
  EXPECT_EQ(Blame("station = 1:1:M7\nstation = 2:1:M7\n# again\nstation = 1:1:M7\n"),
            file_ + ":1 and " + file_ + ":4 are both station M7_Quorvel_1");
  // Two designations whose logs would share a name.
  EXPECT_EQ(Blame("station = 1:1:a/1\nstation = 1:1:a_1\n"),
            file_ + ":1 and " + file_ + ":2 would share the log file Quorvel-a_1_1.log");
}

TEST_F(BlameConfigLineTest, LeavesOutWhatTheCommandLineReplacesAndRulesBetweenOptions) {
  // The command line's --station replaces the file's, the bad one included.
  EXPECT_EQ(Blame("station = 1:1:\n", {"--station", "1:1:M7"}), "");
  // The "=" spelling replaces the file's stations too; otherwise the pair in the file would be
  // blamed as given twice.
  EXPECT_EQ(Blame("station = 1:1:M7\nstation = 1:1:M7\n", {"--station=2:1:M7"}), "");
  // A rule between two options is no single line's fault.
  EXPECT_EQ(Blame("plc = modbus://h\n"), "");
  // A file with nothing to blame gives the same empty answer as a broken rule between options, so
  // "" alone does not mean that the options are valid.
  EXPECT_EQ(Blame("station = 1:1:M7\n"), "");
}

}  // namespace
}  // namespace quorvel::station
