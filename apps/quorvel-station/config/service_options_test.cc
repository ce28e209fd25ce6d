// The options of a station host that runs as a service: --http, --stations and the stall.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "child.h"
#include "config/command_line.h"

namespace quorvel::station {
namespace {

// Parse takes what main gets, so the arguments become a char* array with the program's name first.
// `args` is a copy of its own, which gives Parse writable text that lives until the call returns.
bool ParseArgs(std::vector<std::string> args, Options& o, std::string& error) {
  // Goes in before any pointer is taken: an insert moves the strings, and pointers into them would
  // dangle.
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Parse(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(HttpOption, TakesNumericAddressesWithAPort) {
  const struct {
    const char* name;
    const char* text;
    const char* address;
    std::uint16_t port;
  } cases[] = {
      {"loopback", "127.0.0.1:9464", "127.0.0.1", 9464},
      {"any free port", "127.0.0.1:0", "127.0.0.1", 0},
      {"every interface, spelled out", "0.0.0.0:9464", "0.0.0.0", 9464},
      {"IPv6 loopback", "[::1]:80", "::1", 80},
      {"highest port", "10.1.2.3:65535", "10.1.2.3", 65535},
  };
  for (const auto& f : cases) {
    std::string address;
    // Starts at 1 so that the row with port 0 shows that 0 was really written.
    std::uint16_t port = 1;
    EXPECT_TRUE(HttpAddress(f.text, address, port)) << f.name;
    EXPECT_EQ(address, f.address) << f.name;
    EXPECT_EQ(port, f.port) << f.name;
    Options o;
    std::string error;
    EXPECT_TRUE(ParseArgs({"--http", f.text}, o, error)) << f.name << ": " << error;
    // The option keeps the text as given, brackets included, while HttpAddress takes them off:
    // [::1]:80 gives the address ::1.
    EXPECT_EQ(o.http, f.text) << f.name;
  }
}

TEST(HttpOption, RefusesAPortAloneAHostNameAndBadPorts) {
  // 65536 is one past what 16 bits hold. The signs in -1 and +80 are refused though many number
  // parsers take them, and brackets are needed around IPv6 but wrong around IPv4.
  for (const char* text : {"9464", ":9464", "localhost:9464", "127.0.0.1",
                           "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:+80",
                           "127.0.0.1:8a", "::1:80", "[::1]", "[127.0.0.1]:80", "256.0.0.1:80"}) {
    std::string address;
    std::uint16_t port = 0;
    EXPECT_FALSE(HttpAddress(text, address, port)) << text;
    Options o;
    std::string error;
    EXPECT_FALSE(ParseArgs({"--http", text}, o, error)) << text;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(error.rfind("--http wants a numeric ADDRESS:PORT", 0), 0u) << error;
  }
  Options o;
  EXPECT_TRUE(o.http.empty());  // off unless given
}

class StationsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a name is made here, not a file: the tests for a missing file and for the FIFO need the
    // path to be free.
    file = std::filesystem::temp_directory_path() /
           ("quorvel-stations-" + std::to_string(std::random_device()()));
  }
  // Removing a path that does not exist is no error, so a test that wrote nothing passes here too.
  void TearDown() override { std::filesystem::remove(file); }
  // The temporary stream closes at the end of the statement, so the content is on file before it
  // is parsed. Each call replaces what was there, which lets table rows share one path.
  void Write(const std::string& content) { std::ofstream(file) << content; }

  std::filesystem::path file;
};

TEST_F(StationsFile, ReadsOneStationALineWithCommentsAndBlankLines) {
  // Six lines give three stations: the comment, the empty line and the tab before a # give none.
  // The fourth line ends in \r\n, and the last has no line end.
  Write("# the line's stations\n1:1:M7\n\n  2:1:Süd 2  # second\r\n\t#\n3:2:M8");
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--station", "9:9:X", "--stations", file.string()}, o, error)) << error;
  ASSERT_EQ(o.stations.size(), 4u);
  // The stations stand in the order of the arguments, so the one from --station comes before those
  // of the file.
  EXPECT_EQ(o.stations[0].mb, "X");
  EXPECT_EQ(o.stations[1].number, 1);
  EXPECT_EQ(o.stations[1].mb, "M7");
  EXPECT_EQ(o.stations[2].number, 2);
  // The blank inside the designation stays; those around the entry go with the comment and the \r.
  EXPECT_EQ(o.stations[2].mb, "Süd 2");
  EXPECT_EQ(o.stations[3].machine, 2);
  EXPECT_EQ(o.stations[3].mb, "M8");
}

TEST_F(StationsFile, ABadLineIsNamedWithFileAndNumber) {
  const struct {
    const char* name;
    const char* content;
    std::string message;
  } cases[] = {
      {"not N:M:MB", "1:1:M7\n1:1\n",
       " line 2: station wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not 1:1"},
      {"colon in the designation", "# x\n\n1:1:M:7\n", " line 3: station wants NUMMER:MASCHINE:MB"},
      {"empty designation", "1:1:\n", " line 1: station 1:1:: the designation is empty"},
      {"control character",
       "1:1:A\x01"
       "B\n",
       " line 1: station 1:1:A\\x01B: the designation holds the control character U+0001"},
      {"number out of range", "70000:1:M7\n", " line 1: station wants NUMMER:MASCHINE:MB"},
  };
  for (const auto& f : cases) {
    Write(f.content);
    Options o;
    std::string error;
    EXPECT_FALSE(ParseArgs({"--stations", file.string()}, o, error)) << f.name;
    EXPECT_EQ(error.rfind("--stations " + file.string() + f.message, 0), 0u)
        << f.name << ": " << error;
  }
}

// A byte-order mark at the file's start, as editors write one, is no part of the first
// line; anywhere else it is named, not shown as an invisible character.
TEST_F(StationsFile, AByteOrderMarkAtTheStartIsReadOverAndNamedElsewhere) {
  // The literal is split after the mark because a \x escape takes in every hex digit that follows,
  // here the 1 of 1:1:M7.
  Write(
      "\xEF\xBB\xBF"
      "1:1:M7\n2:1:M7\n");
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--stations", file.string()}, o, error)) << error;
  ASSERT_EQ(o.stations.size(), 2u);
  EXPECT_EQ(o.stations[0].number, 1);
  Write(
      "1:1:M7\n\xEF\xBB\xBF"
      "2:1:M7\n");
  // A fresh Options, so that the stations of the first parse play no part in the second.
  Options p;
  EXPECT_FALSE(ParseArgs({"--stations", file.string()}, p, error));
  EXPECT_EQ(error, "--stations " + file.string() +
                       " line 2: station wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not \\uFEFF2:1:M7");
}

// A FIFO under the list's name is refused at once, not waited on for a writer.
TEST_F(StationsFile, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  quorvel::testing::InKindMitFrist(5, [&] {
    Options o;
    std::string error;
    // The exit codes tell the failures apart: 3 for a FIFO that was accepted, 4 for a refusal with
    // another message.
    if (ParseArgs({"--stations", file.string()}, o, error)) _exit(3);
    if (error != "--stations " + file.string() + ": is a FIFO, not a regular file") _exit(4);
  });
}

// One instance twice would share its topics, variables and log; so would two designations
// whose log file names agree. Both places are named.
TEST_F(StationsFile, ADuplicateStationOrASharedLogFileIsRefusedNamingBothPlaces) {
  // The machine is not part of the instance name, so 3:1:M7 and 3:2:M7 are both M7_Quorvel_3. a/1
  // and a_1 differ as designations but give the same log file name. F stands for the file's path,
  // known only at run time.
  const struct {
    const char* name;
    const char* content;
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      {"one instance twice",
       "1:1:M7\n# x\n3:1:M7\n3:2:M7\n",
       {},
       " line 3 and --stations F line 4 are both station M7_Quorvel_3"},
      {"the file and the command line",
       "3:1:M7\n",
       {"--station", "3:1:M7"},
       " line 1 and --station 3:1:M7 are both station M7_Quorvel_3"},
      {"one log file",
       "1:1:a/1\n1:1:a_1\n",
       {},
       " line 1 and --stations F line 2 would share the log file Quorvel-a_1_1.log"},
  };
  for (const auto& f : cases) {
    Write(f.content);
    Options o;
    std::string error;
    std::vector<std::string> args = {"--stations", file.string()};
    args.insert(args.end(), f.more.begin(), f.more.end());
    EXPECT_FALSE(ParseArgs(args, o, error)) << f.name;
    std::string want = "--stations " + file.string() + f.message;
    // Replaces the 12 characters of "--stations F" at the second place named. The row that ends in
    // --station has no placeholder and stays as it is.
    if (const std::size_t at = want.find("--stations F"); at != std::string::npos) {
      want.replace(at, 12, "--stations " + file.string());
    }
    EXPECT_EQ(error, want) << f.name;
  }
  Options o;
  std::string error;
  // The same rule holds without a file: machines 1 and 2 differ, yet number and designation agree.
  EXPECT_FALSE(ParseArgs({"--station", "1:1:X", "--station", "1:2:X"}, o, error));
  EXPECT_EQ(error, "--station 1:1:X and --station 1:2:X are both station X_Quorvel_1");
}

TEST_F(StationsFile, AMissingFileIsAClearError) {
  Options o;
  std::string error;
  // Nothing was written in this test, so the path does not exist.
  EXPECT_FALSE(ParseArgs({"--stations", file.string()}, o, error));
  EXPECT_EQ(error, "--stations " + file.string() + ": cannot read the file");
}

TEST(StallFault, NeedsItsEnd) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--fault", "1:stall:2-4.5"}, o, error)) << error;
  // Stops the test here if no fault was stored, as the lines below index the first one.
  ASSERT_EQ(o.faults.size(), 1u);
  EXPECT_EQ(o.faults[0].kind, FaultKind::Stall);
  EXPECT_DOUBLE_EQ(o.faults[0].from, 2);
  // 2-4.5 is split at the dash into from = 2 and until = 4.5.
  EXPECT_DOUBLE_EQ(*o.faults[0].until, 4.5);
  Options without_end;
  EXPECT_FALSE(ParseArgs({"--fault", "1:stall:2"}, without_end, error));
  EXPECT_EQ(error, "--fault 1:stall:2: a stall needs its end, FROM-UNTIL");
}

}  // namespace
}  // namespace quorvel::station
