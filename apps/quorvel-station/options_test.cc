// The command line of quorvel-station: what it accepts, and the clear refusals.
#include "options.h"

#include <gtest/gtest.h>

namespace quorvel::station {
namespace {

// Takes args by value because Parse wants writable char pointers. They point into these strings,
// so they are collected after the insert, which may move the strings, and stay valid until Parse
// returns. Parse goes by argc, so no closing null pointer is added.
bool ParseArgs(std::vector<std::string> args, Optionen& o, std::string& fehler) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Parse(static_cast<int>(argv.size()), argv.data(), o, fehler);
}

TEST(StationOptions, ReadsEveryOption) {
  Optionen o;
  std::string fehler;
  ASSERT_TRUE(ParseArgs({"--dir", "/d", "--station", "3:2:A", "--station", "-2:1:", "--languages",
                         "/l", "--language", "de", "--viewer", "less  -N", "--fault",
                         "2:serverwrite:1.5", "--screenshot", "s.png", "--after", "7"},
                        o, fehler))
      << fehler;
  EXPECT_EQ(o.dir, "/d");
  ASSERT_EQ(o.stations.size(), 2u);
  EXPECT_EQ(o.stations[0].nummer, 3);
  EXPECT_EQ(o.stations[0].maschine, 2);
  EXPECT_EQ(o.stations[0].mb, "A");
  EXPECT_EQ(o.stations[1].nummer, -2);
  EXPECT_EQ(o.stations[1].mb, "") << "an empty designation is passed on, as Init takes it";
  EXPECT_EQ(o.languages, "/l");
  EXPECT_EQ(o.language, "de");
  EXPECT_EQ(o.viewer, (std::vector<std::string>{"less", "-N"}));
  ASSERT_EQ(o.faults.size(), 1u);
  EXPECT_EQ(o.faults[0].station, 2);
  EXPECT_EQ(o.faults[0].art, Stoerung::ServerSchreibfehler);
  EXPECT_DOUBLE_EQ(o.faults[0].nach, 1.5);
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_EQ(o.after, 7.0);
}

TEST(StationOptions, WithoutStationsThereAreStationsOneAndTwoOfM7) {
  Optionen o;
  std::string fehler;
  // Parse leaves o.stations empty here; the two stations come from StationsOrDefault.
  ASSERT_TRUE(ParseArgs({}, o, fehler));
  const std::vector<StationArg> s = StationsOrDefault(o);
  // Must stop the test on failure, since s[0] and s[1] are read next.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].nummer, 1);
  EXPECT_EQ(s[1].nummer, 2);
  for (const StationArg& a : s) {
    EXPECT_EQ(a.maschine, 1);
    EXPECT_EQ(a.mb, "M7");
  }
}

// One refused command line. name only labels a failure; meldung is looked for anywhere in the
// message, so the wording around it may change freely.
struct Falsch {
  const char* name;
  std::vector<std::string> args;
  const char* meldung;  // part of the message
};

TEST(StationOptions, RefusesABadCommandLineWithAClearMessage) {
  // The first two rows are refused while Qt's parser reads the arguments, the others by the checks
  // on the values. 40000 does not fit a 16-bit number, whose largest value is 32767. "1:1" has two
  // parts where three are needed, and a viewer of blanks splits into no words. The last row fails
  // only after all options are read: station 3 is compared with the two default stations.
  const Falsch faelle[] = {
      {"unknown option", {"--frobnicate"}, "unknown argument --frobnicate"},
      {"missing value", {"--dir"}, "--dir needs a value"},
      {"station without designation", {"--station", "1:1"}, "NUMMER:MASCHINE:MB"},
      {"station number too large", {"--station", "40000:1:M7"}, "NUMMER:MASCHINE:MB"},
      {"station number not a number", {"--station", "x:1:M7"}, "NUMMER:MASCHINE:MB"},
      {"empty viewer", {"--viewer", "  "}, "--viewer needs a program"},
      {"negative seconds", {"--after", "-1"}, "--after wants a number"},
      {"unknown fault", {"--fault", "1:flood"}, "KIND outage"},
      {"fault for a station that is not there", {"--fault", "3:outage"}, "only 2"},
  };
  for (const Falsch& f : faelle) {
    SCOPED_TRACE(f.name);
    // Fresh for each row, because Parse appends to the lists in o and a refused line may leave
    // some values behind.
    Optionen o;
    std::string fehler;
    EXPECT_FALSE(ParseArgs(f.args, o, fehler));
    EXPECT_NE(fehler.find(f.meldung), std::string::npos) << fehler;
  }
}

}  // namespace
}  // namespace quorvel::station
