// The command line of quorvel-station: what it accepts, and the clear refusals.
#include <gtest/gtest.h>

#include "config/command_line.h"

namespace quorvel::station {
namespace {

// Here n counts copies of the whole text, not bytes: Repeat("ü", 65) gives 65 characters in 130
// bytes. std::string(65, 'A') can only repeat a single byte, so the multi-byte rows need this
// helper. Zero or a negative n gives an empty string.
std::string Repeat(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

// Runs Parse on a list as if it came from main. The list is taken by value because the program
// name is put in front and Parse gets writable pointers into the strings; those pointers are good
// only until this function returns.
bool ParseArgs(std::vector<std::string> args, Options& o, std::string& error) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  // The pointers are collected after the insert, which moves the strings and would leave earlier
  // pointers stale. The loop goes by reference, since data() of a copy would dangle after each
  // turn.
  for (std::string& a : args) argv.push_back(a.data());
  return Parse(static_cast<int>(argv.size()), argv.data(), o, error);
}

// One command line with many options at once. It also holds values that are easy to misread:
// "-2:1:Süd 2" begins with a dash and is still the value of --station, and the two blanks in "less
// -N" make no empty argument.
TEST(StationOptions, ReadsEveryOption) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--dir", "/d", "--station", "3:2:A", "--station", "-2:1:Süd 2",
                         "--languages", "/l", "--language", "de", "--viewer", "less  -N", "--fault",
                         "2:serverwrite:1.5", "--screenshot", "s.png", "--after", "7"},
                        o, error))
      << error;
  EXPECT_EQ(o.dir, "/d");
  // A fatal check, because the lines below index the list and would read past its end if a station
  // were lost.
  ASSERT_EQ(o.stations.size(), 2u);
  EXPECT_EQ(o.stations[0].number, 3);
  EXPECT_EQ(o.stations[0].machine, 2);
  EXPECT_EQ(o.stations[0].mb, "A");
  EXPECT_EQ(o.stations[1].number, -2);
  EXPECT_EQ(o.stations[1].mb, "Süd 2");
  EXPECT_EQ(o.languages, "/l");
  EXPECT_EQ(o.language, "de");
  EXPECT_EQ(o.viewer, (std::vector<std::string>{"less", "-N"}));
  ASSERT_EQ(o.faults.size(), 1u);
  EXPECT_EQ(o.faults[0].station, 2);
  EXPECT_EQ(o.faults[0].kind, FaultKind::ServerWrite);
  EXPECT_DOUBLE_EQ(o.faults[0].from, 1.5);
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_EQ(o.after, 7.0);
}

// The defaults are taken from StationsOrDefault after a parse of an empty command line, which must
// itself succeed.
TEST(StationOptions, WithoutStationsThereAreStationsOneAndTwoOfM7) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({}, o, error));
  const std::vector<StationArg> s = StationsOrDefault(o);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].number, 1);
  EXPECT_EQ(s[1].number, 2);
  for (const StationArg& a : s) {
    EXPECT_EQ(a.machine, 1);
    EXPECT_EQ(a.mb, "M7");
  }
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of the message
};

// Every row's command line is refused, its message holding the row's part.
template <class Cases>
void ExpectRefused(const Cases& cases) {
  // Cases is deduced as an array type that includes its length, so tables of different sizes can
  // be passed by reference and still be walked by a range-for.
  for (const BadCase& f : cases) {
    SCOPED_TRACE(f.name);
    // Fresh options for each row: stations and faults add up, so leftovers of one row could cause
    // the refusal that the next row is meant to cause itself.
    Options o;
    std::string error;
    // Non-fatal checks, so that one failing row does not hide the results of the rows after it.
    EXPECT_FALSE(ParseArgs(f.args, o, error));
    EXPECT_NE(error.find(f.message), std::string::npos) << error;
  }
}

TEST(StationOptions, RefusesABadCommandLineWithAClearMessage) {
  // Several rows sit just past a limit. 2147484 seconds are 2147484000 ms, more than the
  // 2147483647 of a 32-bit int, and 604800.5 is half a second over the week. The 65 two-byte
  // characters take 130 bytes, yet the message must say 65. The bytes C2 85 are valid UTF-8 for
  // U+0085, so that row is refused as a control character and not as bad encoding. "M\xff" and "7"
  // are separate literals because a hexadecimal escape would otherwise take the 7 as a further
  // digit.
  const BadCase cases[] = {
      {"unknown option", {"--frobnicate"}, "unknown argument --frobnicate"},
      {"missing value", {"--dir"}, "--dir needs a value"},
      {"station without designation", {"--station", "1:1"}, "NUMMER:MASCHINE:MB"},
      {"station number too large", {"--station", "40000:1:M7"}, "NUMMER:MASCHINE:MB"},
      {"station number not a number", {"--station", "x:1:M7"}, "NUMMER:MASCHINE:MB"},
      {"empty viewer", {"--viewer", "  "}, "--viewer needs a program"},
      {"negative seconds", {"--after", "-1"}, "--after wants a number"},
      {"seconds whose milliseconds overflow a timer", {"--after", "2147484"}, "--after wants"},
      {"seconds in exponent form", {"--after", "1e9"}, "--after wants"},
      {"just over a week", {"--after", "604800.5"}, "up to 604800"},
      {"infinite seconds", {"--after", "inf"}, "--after wants"},
      {"not a number", {"--after", "nan"}, "--after wants"},
      {"hexadecimal seconds", {"--after", "0x10"}, "--after wants"},
      {"seconds with a sign", {"--after", "+5"}, "--after wants"},
      {"seconds with a blank", {"--after", " 5"}, "--after wants"},
      {"empty seconds", {"--after", ""}, "--after wants"},
      {"empty designation", {"--station", "1:1:"}, "the designation is empty"},
      {"designation of 65 characters",
       {"--station", "1:1:" + std::string(65, 'A')},
       "65 characters, at most 64"},
      {"designation of 65 two-byte characters",
       {"--station", "1:1:" + Repeat("ü", 65)},
       "65 characters, at most 64"},
      {"designation with a line feed", {"--station", "1:1:M\n7"}, "control character U+000A"},
      {"designation with a tab", {"--station", "1:1:M\t7"}, "control character U+0009"},
      {"designation with a delete", {"--station", "1:1:M\x7f"}, "control character U+007F"},
      {"designation with a next-line control",
       {"--station", "1:1:M\xc2\x85"},
       "control character U+0085"},
      {"designation that is not UTF-8",
       {"--station",
        "1:1:M\xff"
        "7"},
       "not valid UTF-8"},
      {"designation cut inside a character", {"--station", "1:1:M\xc3"}, "not valid UTF-8"},
      {"fault time that overflows a timer", {"--fault", "1:outage:2147484"}, "up to 604800"},
      {"fault time in exponent form", {"--fault", "1:outage:1e9"}, "FROM[-UNTIL]"},
      {"fault that ends before it begins", {"--fault", "1:outage:5-3"}, "must end after it begins"},
      {"fault that ends as it begins", {"--fault", "1:outage:5-5"}, "must end after it begins"},
      {"fault without its end", {"--fault", "1:outage:3-"}, "FROM[-UNTIL]"},
      {"fault without its beginning", {"--fault", "1:outage:-3"}, "FROM[-UNTIL]"},
      {"fault end over a week", {"--fault", "1:outage:3-700000"}, "up to 604800"},
      {"faults of one kind that overlap",
       {"--fault", "1:outage:0-10", "--fault", "1:outage:9.5"},
       "1:outage:9.5 overlaps 1:outage:0-10"},
      {"a lasting fault and a later one of its kind",
       {"--fault", "2:write:4", "--fault", "2:write:8-9"},
       "2:write:8-9 overlaps 2:write:4"},
      {"unknown fault", {"--fault", "1:flood"}, "KIND outage"},
      {"fault for a station that is not there", {"--fault", "3:outage"}, "only 2"},
  };
  // The overlap rows depend on how a window is read: 9.5 falls within 0-10, and 2:write:4 has no
  // end, so 8-9 falls within it. The last row gives no --station, so station 3 is checked against
  // the two default stations.
  ExpectRefused(cases);
}

TEST(StationOptions, AcceptsWholeAndFractionalSecondsUpToAWeek) {
  // Digits may be missing on one side of the point, as in ".25" and "3.", and the limit of 604800
  // is itself allowed.
  const struct {
    const char* text;
    double seconds;
  } cases[] = {{"0", 0}, {"7", 7}, {"2.5", 2.5}, {".25", 0.25}, {"3.", 3}, {"604800", 604800}};
  for (const auto& f : cases) {
    SCOPED_TRACE(f.text);
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--after", f.text}, o, error)) << error;
    // If no time was stored, value_or gives -1, which no row expects, so the check fails without
    // reading an empty optional.
    EXPECT_DOUBLE_EQ(o.after.value_or(-1), f.seconds);
  }
}

TEST(StationOptions, ReadsWhenAFaultBeginsAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<double, std::optional<double>>> window;  // (from, until) per fault
  };
  // The end of a window does not belong to it: 0-10 and 10-20 of one kind may follow each other,
  // while the refusal table has 9.5 clash with 0-10. Overlap counts only for the same station and
  // kind, so 2-8 and 3-5 are accepted as outages of stations 1 and 2.
  const Case cases[] = {
      {"from the start, for good", {"--fault", "1:outage"}, {{0, std::nullopt}}},
      {"from a time on, for good", {"--fault", "2:status52:3"}, {{3, std::nullopt}}},
      {"from a time until a later one", {"--fault", "1:outage:1.5-4"}, {{1.5, 4}}},
      {"for the whole longest run", {"--fault", "1:serverwrite:0-604800"}, {{0, 604800}}},
      {"one after the other, of one kind",
       {"--fault", "1:outage:0-10", "--fault", "1:outage:10-20", "--fault", "1:outage:30"},
       {{0, 10}, {10, 20}, {30, std::nullopt}}},
      {"at once, of two kinds or two stations",
       {"--fault", "1:outage:2-8", "--fault", "1:status52:4", "--fault", "2:outage:3-5"},
       {{2, 8}, {4, std::nullopt}, {3, 5}}},
  };
  for (const Case& f : cases) {
    SCOPED_TRACE(f.name);
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs(f.args, o, error)) << error;
    ASSERT_EQ(o.faults.size(), f.window.size());
    for (std::size_t i = 0; i < f.window.size(); ++i) {
      EXPECT_DOUBLE_EQ(o.faults[i].from, f.window[i].first) << i;
      // Compares the optionals themselves: a fault without an end matches only nullopt, never a
      // time of 0.
      EXPECT_EQ(o.faults[i].until, f.window[i].second) << i;
    }
  }
}

TEST(StationOptions, KeepsDesignationsWithLettersBlanksAndPunctuation) {
  // The last three rows are exactly 64 characters long, in 64, 128 and 192 bytes; one character
  // more is refused.
  const std::string cases[] = {"M7",           "Süd-Ost 2/b.#",      "Ω-Linie (neu)",
                               "機械7",        std::string(64, 'A'), Repeat("ü", 64),
                               Repeat("€", 64)};
  for (const std::string& mb : cases) {
    SCOPED_TRACE(mb);
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--station", "1:1:" + mb}, o, error)) << error;
    ASSERT_EQ(o.stations.size(), 1u);
    EXPECT_EQ(o.stations[0].mb, mb);
  }
}

// Only the first equals sign parts name and value, so --station=3:2:A=B keeps "A=B" as its
// designation. Both forms may be mixed in one command line, and --languages= is accepted with an
// empty value, whereas an empty --after is refused.
TEST(StationOptions, TakesAValueAfterTheNameOrAfterAnEqualsSign) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--dir=/d", "--station=3:2:A=B", "--after=2.5", "--fault=1:outage:1-2",
                         "--language", "de", "--viewer=less -N", "--languages=", "--screenshot=x"},
                        o, error))
      << error;
  EXPECT_EQ(o.dir, "/d");
  ASSERT_EQ(o.stations.size(), 1u);
  EXPECT_EQ(o.stations[0].mb, "A=B");
  EXPECT_EQ(o.after, 2.5);
  ASSERT_EQ(o.faults.size(), 1u);
  EXPECT_EQ(o.faults[0].until, 2.0);
  EXPECT_EQ(o.language, "de");
  EXPECT_EQ(o.viewer, (std::vector<std::string>{"less", "-N"}));
  EXPECT_EQ(o.languages, "");
  EXPECT_EQ(o.screenshot, "x");
}

TEST(StationOptions, KeepsRepeatedOptionsInTheirOrder) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--station", "1:1:A", "--fault=2:write:5", "--station=2:1:B", "--dir",
                         "/first", "--fault", "1:write:1", "--station", "3:1:C", "--dir=/last"},
                        o, error))
      << error;
  ASSERT_EQ(o.stations.size(), 3u);
  EXPECT_EQ(o.stations[0].mb, "A");
  EXPECT_EQ(o.stations[1].mb, "B");
  EXPECT_EQ(o.stations[2].mb, "C");
  ASSERT_EQ(o.faults.size(), 2u);
  // The faults keep the order of the command line and are not sorted by station: 2 was given
  // first, then 1. The two spellings, with a blank or an equals sign, go into the same list.
  EXPECT_EQ(o.faults[0].station, 2);
  EXPECT_EQ(o.faults[1].station, 1);
  // --dir replaces where --station and --fault add, so the later /last wins over /first.
  EXPECT_EQ(o.dir, "/last");
}

TEST(StationOptions, ReadsHelpVersionAndHeadless) {
  const struct {
    const char* arg;
    // A pointer to the member that the switch must turn on, so one loop can check switches stored
    // in different fields.
    bool Options::*toggle;
  } cases[] = {{"--help", &Options::help},
               {"-h", &Options::help},
               {"--version", &Options::version},
               {"--headless", &Options::headless}};
  for (const auto& f : cases) {
    SCOPED_TRACE(f.arg);
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs({f.arg}, o, error)) << error;
    EXPECT_TRUE(o.*f.toggle);
    // Each bool adds 0 or 1, so a sum of 1 shows that the switch turned on its own field and left
    // the other two off.
    int given = o.help + o.version + o.headless;
    EXPECT_EQ(given, 1);
  }
  // The two literals are joined at compile time, which requires QUORVEL_VERSION to be defined as a
  // quoted string.
  EXPECT_EQ(VersionText(), "quorvel-station " QUORVEL_VERSION);
}

TEST(StationOptions, SplitsTheViewerAsAShellDoes) {
  // Quotes keep blanks inside one argument and are themselves removed. The byte FF must come
  // through unchanged: a path need not be UTF-8, unlike a designation, which is refused for it.
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> argv;
  } cases[] = {
      {"blanks", " less  -N ", {"less", "-N"}},
      {"a quoted program path",
       "\"/opt/log viewer/bin/view\" --tail",
       {"/opt/log viewer/bin/view", "--tail"}},
      {"a quoted argument", "kate \"--encoding=UTF-8\" -n", {"kate", "--encoding=UTF-8", "-n"}},
      {"a path that is not UTF-8", "\"/opt/v\xff w\"", {"/opt/v\xff w"}},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--viewer", f.text}, o, error)) << error;
    EXPECT_EQ(o.viewer, f.argv);
  }
}

TEST(StationOptions, RefusesWhatQtsParserRefuses) {
  // After "--" everything is a plain word, so "--dir" is reported there as an unknown argument and
  // not as an option lacking its value. The quoted empty viewer does split into one argument, but
  // an empty one, and is refused like a blank text.
  const BadCase cases[] = {
      {"unknown option with a value", {"--frob=1"}, "unknown argument --frob"},
      {"unknown short option", {"-x"}, "unknown argument -x"},
      {"a word that is no option", {"--headless", "extra"}, "unknown argument extra"},
      {"words after the end of the options", {"--", "--dir"}, "unknown argument --dir"},
      {"missing value after others", {"--headless", "--after"}, "--after needs a value"},
      {"a switch with a value", {"--headless=yes"}, "--headless takes no value"},
      {"an empty quoted viewer", {"--viewer", "\"\""}, "--viewer needs a program"},
  };
  ExpectRefused(cases);
}

TEST(StationOptions, ShowsControlCharactersOfARefusedDesignationEscaped) {
  Options o;
  std::string error;
  // The designation holds both a line feed and a byte that is not UTF-8. The refusal quotes it,
  // and the message must still stay on one line.
  ASSERT_FALSE(ParseArgs({"--station", "1:1:M\n7\xff"}, o, error));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // The doubled backslashes stand for single ones in the message: it shows M\n7\xFF as visible
  // text, with the hexadecimal digits in capitals.
  EXPECT_NE(error.find("M\\n7\\xFF"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvel::station
