/*
 * Tests the configuration file's path into arguments. The reader runs on real files that the
 * fixture writes into a temporary directory, with a short key list of the test's own, so those
 * cases do not depend on the option table. The functions that find --config and merge the
 * arguments need no file and get plain lists. ConfigKeys is held against OptionTable itself, so an
 * option added to the table must be either a key or listed in OptionsNotInConfig.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "config/command_line.h"

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// A bare name takes ConfigKey's defaults: it wants a value and may stand once. station may be
// repeated, and headless is a switch.
const std::vector<ConfigKey> kKeys = {
    {"server"}, {"station", true, true}, {"http"}, {"viewer"}, {"headless", false}};

// Gives each test a directory named after the random seed and the test. SetUp empties it first, in
// case a run that broke off left files there.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quorvel-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The name of a parameterised test holds a slash, which makes two levels of directory;
    // create_directories makes both.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode and a std::string keep \r and NUL bytes as given. The stream is a temporary,
  // closed at the end of its statement, so the text is in the file before the name is returned. A
  // second call overwrites the first file.
  std::string Write(const std::string& text) {
    const std::string file = (dir_ / "quorvel-station.conf").string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  fs::path dir_;
};

TEST_F(ConfigFileTest, EveryLineBecomesItsOptionInTheFilesOrder) {
  // Covers what must not matter (comments, an empty line, indentation, a CRLF end, no blanks
  // around the equals sign) and what must survive: the viewer's quotes and inner blanks stay in
  // the value, as the reader does not interpret them.
  const std::string file = Write(
      "# the plant's stations\n"
      "\n"
      "server = mqtts://station@broker:8883\n"
      "  station=1:1:M7  \r\n"
      "station = 2:1:M7\n"
      "   # indented comment\n"
      "viewer = \"/opt/log viewer/view\" -n\n"
      "headless = yes\n"
      "http = 127.0.0.1:9464\n");
  std::vector<std::string> args;
  std::string error;
  ASSERT_TRUE(ReadConfigFile(file, kKeys, args, error)) << error;
  EXPECT_EQ(args,
            (std::vector<std::string>{"--server=mqtts://station@broker:8883", "--station=1:1:M7",
                                      "--station=2:1:M7", "--viewer=\"/opt/log viewer/view\" -n",
                                      "--headless", "--http=127.0.0.1:9464"}));
}

TEST_F(ConfigFileTest, ASwitchSetOffGivesNothing) {
  for (const char* off : {"no", "false", "off", "0"}) {
    // The old entry must be gone afterwards: a successful read replaces the list even when the
    // file yields no argument.
    std::vector<std::string> args{"left over"};
    std::string error;
    ASSERT_TRUE(ReadConfigFile(Write(std::string("headless = ") + off + "\n"), kKeys, args, error))
        << error;
    EXPECT_TRUE(args.empty()) << off;
  }
}

// `text` is a string_view because one case holds a NUL byte, at which a plain C string would end;
// that case needs the sv suffix to keep its full length.
struct BadLine {
  const char* name;
  std::string_view text;
  const char* error;  // after "FILE:"
};

class ConfigFileBadLine : public ConfigFileTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ConfigFileBadLine, NamesTheFileAndTheLine) {
  const std::string file = Write(std::string(GetParam().text));
  // A refused file must leave the caller's list untouched.
  std::vector<std::string> args{"kept"};
  std::string error;
  EXPECT_FALSE(ReadConfigFile(file, kKeys, args, error));
  EXPECT_EQ(error, file + ":" + GetParam().error);
  EXPECT_EQ(args, std::vector<std::string>{"kept"});
}

// Comments and blank lines count as lines: the bad line after one comment is number 2, and the one
// after two empty lines is 3. KeyTwice expects both places, 3 and 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigFileBadLine,
    ::testing::Values(
        BadLine{"NoEquals", "# first\nserver mqtt://x\n", "2: not key = value: server mqtt://x"},
        BadLine{"UnknownKey", "srever = mqtt://x\n",
                "1: unknown key srever (the keys are the long options)"},
        BadLine{"DashedKey", "--server = mqtt://x\n",
                "1: unknown key --server (the keys are the long options)"},
        BadLine{"KeyTwice", "server = mqtt://a\n# b\nserver = mqtt://b\n",
                "3: server is given twice (first on line 1)"},
        BadLine{"EmptyValue", "\n\nhttp =  \n", "3: http wants a value"},
        BadLine{"SwitchNotYesOrNo", "headless = maybe\n", "1: headless is yes or no, not maybe"},
        BadLine{"ControlInKey", "ser\x1bver = x\n",
                "1: unknown key ser\\x1bver (the keys are the long options)"},
        BadLine{"NulByte", "station = 1:1:M7\nstation = 2\0:1:M7\n"sv, "2: a NUL byte"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, AMissingFileIsNamed) {
  std::vector<std::string> args;
  std::string error;
  // The directory exists but this file is never written. The message has no line number, since no
  // line was read.
  const std::string file = (dir_ / "none.conf").string();
  EXPECT_FALSE(ReadConfigFile(file, kKeys, args, error));
  EXPECT_EQ(error, file + ": cannot be read (No such file or directory)");
}

TEST(ConfigOption, IsFoundInBothFormsAndRefusedWithoutAFileOrTwice) {
  std::string file, error;
  ASSERT_TRUE(FindConfigOption({"--headless", "--config", "/etc/q.conf"}, file, error));
  EXPECT_EQ(file, "/etc/q.conf");
  ASSERT_TRUE(FindConfigOption({"--config=/etc/q.conf", "--headless"}, file, error));
  EXPECT_EQ(file, "/etc/q.conf");
  // `file` still holds the name from the call before, so the empty result shows that it is
  // cleared.
  ASSERT_TRUE(FindConfigOption({"--headless"}, file, error));
  EXPECT_EQ(file, "");
  EXPECT_FALSE(FindConfigOption({"--config"}, file, error));
  EXPECT_EQ(error, "--config wants a file");
  EXPECT_FALSE(FindConfigOption({"--config="}, file, error));
  EXPECT_FALSE(FindConfigOption({"--config=a", "--config", "b"}, file, error));
  EXPECT_EQ(error, "--config is given twice");
}

// The keys are the option table's long options but those that do something else than run;
// station and fault may be repeated, switches take yes or no.
TEST(ConfigKeys, AreTheLongOptionsOfTheTable) {
  std::set<std::string> keys;
  for (const ConfigKey& key : ConfigKeys()) {
    keys.insert(key.name);
    EXPECT_EQ(key.repeatable, key.name == "station" || key.name == "fault") << key.name;
    EXPECT_EQ(key.takes_value, key.name != "headless") << key.name;
  }
  for (const OptionSpec& o : OptionTable()) {
    const bool left_out = std::count(OptionsNotInConfig().begin(), OptionsNotInConfig().end(),
                                     std::string(o.name)) > 0;
    // Exactly one of the two must hold: an option that is both a key and left out fails, and so
    // does one that is neither.
    EXPECT_NE(keys.count(o.name) > 0, left_out) << o.name;
  }
  // A few names spelled out, since the loops above would also pass on an empty table.
  for (const char* name : {"server", "station", "stations", "http", "plc", "log-format"}) {
    EXPECT_TRUE(keys.count(name)) << name;
  }
}

TEST(MergeArguments, TheCommandLinesOptionsReplaceTheFilesOfTheSameName) {
  const std::vector<std::string> file = {"--server=mqtt://a", "--station=1:1:M7",
                                         "--station=2:1:M7", "--headless"};
  EXPECT_EQ(MergeArguments("q", file, {"--config", "f", "--server", "mqtt://b"}),
            (std::vector<std::string>{"q", "--station=1:1:M7", "--station=2:1:M7", "--headless",
                                      "--server", "mqtt://b"}));
  // Both of the file's stations go, although the command line names other ones, and its own two
  // keep the form they were given in.
  EXPECT_EQ(MergeArguments("q", file, {"--station=5:2:M9", "--config=f", "--station", "6:2:M9"}),
            (std::vector<std::string>{"q", "--server=mqtt://a", "--headless", "--station=5:2:M9",
                                      "--station", "6:2:M9"}));
  EXPECT_EQ(MergeArguments("q", file, {"--config=f"}),
            (std::vector<std::string>{"q", "--server=mqtt://a", "--station=1:1:M7",
                                      "--station=2:1:M7", "--headless"}));
}

}  // namespace
}  // namespace quorvel::station
