// The dashboard's pieces without a browser: the log's last lines, the access token, the feed
// of changed stations and the embedded page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>

#include "dashboard/access.h"
#include "dashboard/dashboard_assets.h"
#include "dashboard/feed.h"
#include "dashboard/log_tail.h"
#include <nlohmann/json.hpp>

namespace quorvel::station::dashboard {
namespace {

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    char vorlage[] = "/tmp/quorvel-dashboard-XXXXXX";
    ASSERT_NE(mkdtemp(vorlage), nullptr);
    dir_ = vorlage;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

using LogTailTest = Folder;

TEST_F(LogTailTest, GivesTheLastLinesAsTheyStand) {
  struct Case {
    const char* name;
    std::string content;
    int lines;
    std::string expected;
  };
  const std::string long_line(kLogTailBytes + 10, 'x');
  const Case cases[] = {
      {"fewer lines than asked", "a\r\nb\r\n", 5, "a\r\nb\r\n"},
      {"the last two of three", "a\r\nb\r\nc\r\n", 2, "b\r\nc\r\n"},
      {"a last line without its end", "a\r\nb\r\nc", 1, "c"},
      {"one line", "a\r\nb\r\n", 1, "b\r\n"},
      {"an empty file", "", 3, ""},
      {"empty lines count", "a\n\n\n", 2, "\n\n"},
      // A line begun before the part read is left out rather than shown cut.
      {"a line longer than what is read", "first\n" + long_line + "\nlast\n", 5, "last\n"},
  };
  for (const Case& f : cases) {
    std::string text, error;
    ASSERT_TRUE(LogTail(Write("log", f.content), f.lines, text, error)) << f.name << error;
    EXPECT_EQ(text, f.expected) << f.name;
  }
}

TEST_F(LogTailTest, RefusesWhatIsNotARegularFileWithoutHanging) {
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text, error;
  EXPECT_FALSE(LogTail(fifo, 10, text, error));  // no writer: a blocking open would hang
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(LogTail(dir_, 10, text, error));
  EXPECT_FALSE(LogTail(dir_ / "missing", 10, text, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // A link to a log is followed, as the log's writer follows it.
  const std::filesystem::path target = Write("target", "x\ny\n");
  std::filesystem::create_symlink(target, dir_ / "link");
  ASSERT_TRUE(LogTail(dir_ / "link", 1, text, error)) << error;
  EXPECT_EQ(text, "y\n");
}

using TokenTest = Folder;

TEST_F(TokenTest, TheFirstLineWithoutBlanksIsTheToken) {
  std::string token, error;
  ASSERT_TRUE(ReadTokenFile(Write("t", "  abc-123_XYZ \r\nsecond line\n"), token, error));
  EXPECT_EQ(token, "abc-123_XYZ");
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const Case bad[] = {
      {"empty file", "", "cannot be read"},
      {"blank first line", "  \nabc\n", "holds no token"},
      {"blank inside", "ab c\n", "printable ASCII"},
      {"not ASCII", "t\xc3\xa4st\n", "printable ASCII"},
  };
  for (const Case& f : bad) {
    token = "old";
    EXPECT_FALSE(ReadTokenFile(Write("t", f.content), token, error)) << f.name;
    EXPECT_NE(error.find(f.message), std::string::npos) << f.name << ": " << error;
  }
  EXPECT_FALSE(ReadTokenFile(dir_ / "missing", token, error));
  EXPECT_FALSE(ReadTokenFile(dir_, token, error));
}

TEST(Bearer, MatchesTheExactTokenOnly) {
  EXPECT_TRUE(BearerMatches("Bearer abc", "abc"));
  for (const char* wrong : {"Bearer abd", "Bearer ab", "Bearer abcd", "bearer abc", "Basic abc",
                            "abc", "", "Bearer  abc", "Bearer abc "}) {
    EXPECT_FALSE(BearerMatches(wrong, "abc")) << wrong;
  }
  EXPECT_FALSE(BearerMatches("Bearer ", ""));  // no token never matches
}

TEST(Loopback, TellsLoopbackFromTheNetwork) {
  for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopback(loopback)) << loopback;
  }
  for (const char* network : {"0.0.0.0", "10.0.0.5", "::", "fe80::1", "::ffff:10.0.0.1", "x"}) {
    EXPECT_FALSE(IsLoopback(network)) << network;
  }
}

std::shared_ptr<StationView> Station(const std::string& instanz) {
  auto s = std::make_shared<StationView>();
  s->instance = instanz;
  s->lamp = "green";
  s->comm_line = "Connected";
  return s;
}

// The stations with their last ticks (each at 1000, its first, unless given).
std::shared_ptr<const Snapshot> MakeSnapshot(std::vector<std::shared_ptr<StationView>> stations,
                                             std::vector<TickFigures> ticks = {}) {
  auto bild = std::make_shared<Snapshot>();
  for (auto& s : stations) bild->stations.push_back(s);
  ticks.resize(stations.size(), TickFigures{1, 1000, 0, 0});
  bild->ticks = std::move(ticks);
  return bild;
}

// The stations of a delta by name (the tests' stations A, B, C... stand at index 0, 1, 2...),
// and the delta itself in `j`.
std::vector<std::string> Names(const std::string& text, nlohmann::json& j) {
  j = nlohmann::json::parse(text);
  std::vector<std::string> names;
  for (const auto& s : j["stations"]) {
    names.push_back(std::string(1, static_cast<char>('A' + s["index"].get<int>())));
  }
  return names;
}

TEST(FeedTest, SendsWhatChangedSinceASequenceNumber) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B"), c = Station("C");
  nlohmann::json j;
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a, b, c}), 0, "", 1000.5), j),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(j["full"]);
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["host"], "run-1");
  const std::uint64_t s1 = j["sequence"];

  // A tick alone (its count and time) changes nothing the page shows, nor does a view built
  // again that shows the same.
  auto a2 = std::make_shared<StationView>(*a);
  auto b2 = std::make_shared<StationView>(*b);
  b2->lamp = "dark-red";
  b2->error_line = "10:00:01 #4: <b>no</b>";
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a2, b2, c}, {{2, 1001, 1, 0}}), s1, "run-1", 1001.5), j),
            (std::vector<std::string>{"B"}));
  EXPECT_FALSE(j["full"]);
  EXPECT_EQ(j["stations"][0]["index"], 1);
  EXPECT_EQ(j["stations"][0]["error_line"], "10:00:01 #4: <b>no</b>");
  // Only what changed: the lamp and the line, not the fields that stayed.
  EXPECT_EQ(j["stations"][0].size(), 3u) << j["stations"][0];
  EXPECT_EQ(j["stations"][0]["lamp"], "dark-red");
  const std::uint64_t s2 = j["sequence"];
  EXPECT_GT(s2, s1);
  // Asked again with the same number: the same change; with the new one, nothing.
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a2, b2, c}), s1, "run-1", 1001.6), j),
            (std::vector<std::string>{"B"}));
  EXPECT_TRUE(Names(feed.Delta(MakeSnapshot({a2, b2, c}), s2, "run-1", 1001.7), j).empty());
  EXPECT_EQ(j["sequence"], s2);
  // A second change: a reader at s2 gets the change, a reader still at s1 all the fields.
  auto b3 = std::make_shared<StationView>(*b2);
  b3->comm_line = "Testing the connection : 00:01";
  Names(feed.Delta(MakeSnapshot({a2, b3, c}), s2, "run-1", 1001.8), j);
  ASSERT_EQ(j["stations"].size(), 1u);
  EXPECT_EQ(j["stations"][0].size(), 2u) << j["stations"][0];
  EXPECT_EQ(j["stations"][0]["communication_line"], "Testing the connection : 00:01");
  Names(feed.Delta(MakeSnapshot({a2, b3, c}), s1, "run-1", 1001.8), j);
  ASSERT_EQ(j["stations"].size(), 1u);
  EXPECT_EQ(j["stations"][0]["instance"], "B");
  EXPECT_EQ(j["stations"][0]["lamp"], "dark-red");
  EXPECT_EQ(j["stations"][0]["communication_line"], "Testing the connection : 00:01");
  const std::uint64_t s3 = j["sequence"];

  // Another run's number, or one from the future: everything, whole.
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a2, b3, c}), s3, "run-0", 1001.9), j).size(), 3u);
  EXPECT_TRUE(j["full"]);
  EXPECT_EQ(j["stations"][1]["instance"], "B");
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a2, b3, c}), s3 + 5, "run-1", 1001.9), j).size(), 3u);
}

TEST(FeedTest, ALateTickIsAChangeAndSoIsItsEnd) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B");
  nlohmann::json j;
  Names(feed.Delta(MakeSnapshot({a, b}), 0, "", 1001), j);
  const std::uint64_t s1 = j["sequence"];
  EXPECT_FALSE(j["stations"][0]["tick_late"]);
  EXPECT_TRUE(j["stations"][0]["last_tick"].is_null());
  // The same snapshot, no tick for longer than kTickLate: both stations are late.
  const auto same = MakeSnapshot({a, b});
  EXPECT_EQ(Names(feed.Delta(same, s1, "run-1", 1000 + kTickLate + 0.5), j).size(), 2u);
  EXPECT_TRUE(j["stations"][1]["tick_late"]);
  EXPECT_EQ(j["stations"][1]["last_tick"], 1000.0);
  const std::uint64_t s2 = j["sequence"];
  // A tick again at station A (the same view, new tick figures): on time again, B still late
  // and unchanged.
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a, b}, {{2, 1000 + kTickLate + 0.4, 0, 0}}), s2, "run-1",
                             1000 + kTickLate + 0.6),
                  j),
            (std::vector<std::string>{"A"}));
  EXPECT_FALSE(j["stations"][0]["tick_late"]);
}

// Snapshots share their blocks of unchanged views: a station changed in one block, another's
// tick late in a shared block, each comes in the delta, and nothing else.
TEST(FeedTest, FindsTheChangesAmongManyStationsInSharedBlocks) {
  Feed feed("run-1");
  std::vector<std::shared_ptr<StationView>> views;
  for (int i = 0; i < 200; ++i) views.push_back(Station("S" + std::to_string(i)));
  auto first = std::make_shared<Snapshot>(*MakeSnapshot(views));
  nlohmann::json j;
  EXPECT_EQ(Names(feed.Delta(first, 0, "", 1000.5), j).size(), 200u);
  const std::uint64_t s1 = j["sequence"];
  auto next = std::make_shared<Snapshot>(*first);  // every block shared
  auto changed = std::make_shared<StationView>(*views[130]);
  changed->comm_line = "DataKMXtoPLC read";
  next->stations[130] = changed;
  for (TickFigures& t : next->ticks) t = {2, 1001.5, 1, 0};
  next->ticks[5] = {1, 1000, 0, 0};  // no tick since 1000: late at 1000 + kTickLate + 0.5
  Names(feed.Delta(next, s1, "run-1", 1000 + kTickLate + 0.5), j);
  ASSERT_EQ(j["stations"].size(), 2u) << j;
  EXPECT_EQ(j["stations"][0]["index"], 5);
  EXPECT_TRUE(j["stations"][0]["tick_late"]);
  EXPECT_EQ(j["stations"][1]["index"], 130);
  EXPECT_EQ(j["stations"][1]["communication_line"], "DataKMXtoPLC read");
  EXPECT_EQ(first->stations[130], views[130]) << "the snapshot before was changed";
}

// The stations share the process's session with the broker: when it goes, each of them
// changes, with its session's state and time only.
TEST(FeedTest, TheSessionGoingDownChangesEveryStationOnIt) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B");
  for (auto& s : {a, b}) {
    s->server_broker = "127.0.0.1:1883";
    s->server_since = 1000;
  }
  nlohmann::json j;
  Names(feed.Delta(MakeSnapshot({a, b}), 0, "", 1000.5), j);
  EXPECT_EQ(j["stations"][0]["server_broker"], "127.0.0.1:1883");
  EXPECT_EQ(j["stations"][0]["server_connected"], true);
  EXPECT_EQ(j["stations"][0]["server_since"], 1000.0);
  EXPECT_TRUE(j["stations"][0]["server_error"].is_null());
  const std::uint64_t s1 = j["sequence"];
  std::vector<std::shared_ptr<StationView>> down;
  for (auto& s : {a, b}) {
    down.push_back(std::make_shared<StationView>(*s));
    down.back()->server_connected = false;
    down.back()->server_since = 1001.25;
  }
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot(down), s1, "run-1", 1001.5), j),
            (std::vector<std::string>{"A", "B"}));
  for (const auto& s : j["stations"]) {
    EXPECT_EQ(s.size(), 3u) << s;
    EXPECT_EQ(s["server_connected"], false) << s;
    EXPECT_EQ(s["server_since"], 1001.25) << s;
  }
  // A failed attempt's cause while it is down changes them again.
  const std::uint64_t s2 = j["sequence"];
  auto a3 = std::make_shared<StationView>(*down[0]);
  a3->server_error = "broker 127.0.0.1:1883: the connection was refused";
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot({a3, down[1]}), s2, "run-1", 1002), j),
            (std::vector<std::string>{"A"}));
  EXPECT_EQ(j["stations"][0]["server_error"], "broker 127.0.0.1:1883: the connection was refused");
}

// The views, blocks and snapshots the feed has moved past stay until ReleaseOld, which the
// thread that publishes the snapshots calls: an answer does not free them. The answers after
// the release are as before it.
TEST(FeedTest, LetsGoOfWhatItMovedPastOnlyWhenReleased) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B");
  std::weak_ptr<const StationView> old_view = a;
  auto first = MakeSnapshot({a, b});
  std::weak_ptr<const Snapshot> old_snapshot = first;
  nlohmann::json j;
  Names(feed.Delta(first, 0, "", 1000.5), j);
  const std::uint64_t s1 = j["sequence"];
  first.reset();
  auto a2 = std::make_shared<StationView>(*a);
  a.reset();
  a2->comm_line = "DataKMXtoPLC read";
  const auto second = MakeSnapshot({a2, b});
  EXPECT_EQ(Names(feed.Delta(second, s1, "run-1", 1000.6), j), (std::vector<std::string>{"A"}));
  EXPECT_FALSE(old_view.expired()) << "freed by the answer";
  EXPECT_FALSE(old_snapshot.expired()) << "freed by the answer";
  feed.ReleaseOld();
  EXPECT_TRUE(old_view.expired());
  EXPECT_TRUE(old_snapshot.expired());
  feed.ReleaseOld();  // nothing more to let go of
  EXPECT_EQ(Names(feed.Delta(second, s1, "run-1", 1000.7), j), (std::vector<std::string>{"A"}));
  EXPECT_EQ(j["stations"][0]["communication_line"], "DataKMXtoPLC read");
  EXPECT_EQ(Names(feed.Delta(second, 0, "", 1000.7), j).size(), 2u);
}

// Readers at different sequence numbers, asking in turn while the stations change: each gets
// what changed since its own number, never another reader's answer.
TEST(FeedTest, ReadersAtDifferentNumbersEachGetTheirOwnChanges) {
  Feed feed("run-1");
  std::vector<std::shared_ptr<StationView>> views = {Station("A"), Station("B"), Station("C")};
  nlohmann::json j;
  Names(feed.Delta(MakeSnapshot(views), 0, "", 1000.5), j);
  std::uint64_t slow = j["sequence"], fast = slow;
  std::vector<std::string> slow_expected;
  for (int round = 0; round < 3; ++round) {
    // Station `round` changes; the fast reader sees it alone, the slow one all since its number.
    views[round] = std::make_shared<StationView>(*views[round]);
    views[round]->comm_line = "round " + std::to_string(round);
    const auto snapshot = MakeSnapshot(views);
    EXPECT_EQ(Names(feed.Delta(snapshot, fast, "run-1", 1000.6 + round), j),
              (std::vector<std::string>{std::string(1, static_cast<char>('A' + round))}))
        << round;
    fast = j["sequence"];
    EXPECT_TRUE(Names(feed.Delta(snapshot, fast, "run-1", 1000.6 + round), j).empty()) << round;
    slow_expected.push_back(std::string(1, static_cast<char>('A' + round)));
    EXPECT_EQ(Names(feed.Delta(snapshot, slow, "run-1", 1000.6 + round), j), slow_expected)
        << round;
    EXPECT_EQ(j["stations"].back()["communication_line"], "round " + std::to_string(round));
  }
}

// A view of the line `line` at `build`, its fields marked as held since `marks` (every field
// since the build itself unless given).
std::shared_ptr<StationView> Built(const StationView& from, std::uint32_t build,
                                   std::initializer_list<ViewField> changed = {}) {
  auto s = std::make_shared<StationView>(from);
  s->build = build;
  if (from.line == 0) {
    s->line = NewViewLine();
    s->changed_at.fill(build);
  }
  for (const ViewField f : changed) s->changed_at[static_cast<std::size_t>(f)] = build;
  return s;
}

// A view built after the one before in the same line comes with the fields the host marked,
// without comparing the two; a copy of the same build, or a view of another line (a reload
// moved another station to the index), is compared field by field.
TEST(FeedTest, WritesTheFieldsTheHostMarkedAndComparesWhatItCannotTrust) {
  Feed feed("run-1");
  auto a1 = Built(*Station("A"), 1);
  nlohmann::json j;
  Names(feed.Delta(MakeSnapshot({a1}), 0, "", 1000.5), j);
  std::uint64_t seq = j["sequence"];
  const struct {
    const char* name;
    std::function<std::shared_ptr<StationView>(const StationView&)> next;
    std::vector<std::string> fields;  // of the change, besides the index
  } rows[] = {
      {"a marked field that changed",
       [](const StationView& v) {
         auto s = Built(v, v.build + 1, {ViewField::kCommLine});
         s->comm_line = "Testing the connection : 00:01";
         return s;
       },
       {"communication_line"}},
      {"a field changed but not marked: trusted, not sent",
       [](const StationView& v) {
         auto s = Built(v, v.build + 1, {ViewField::kRecordsToServer});
         s->records_to_server = 7;
         s->level = "9";
         return s;
       },
       {"records_to_server"}},
      {"builds skipped: every field marked since",
       [](const StationView& v) {
         auto s = Built(v, v.build + 3, {ViewField::kStep});
         s->step = 4;
         s->changed_at[static_cast<std::size_t>(ViewField::kState)] = v.build + 2;
         s->state = 2;
         return s;
       },
       {"step", "state"}},
      {"a copy of the same build, changed by hand: compared",
       [](const StationView& v) {
         auto s = std::make_shared<StationView>(v);
         s->heading = "M7 station 1";
         return s;
       },
       {"heading"}},
      {"a view of another line: compared",
       [](const StationView& v) {
         auto s = std::make_shared<StationView>(v);
         s->line = NewViewLine();
         s->build = 1;
         s->error_line = "10:00:01 #4";
         return s;
       },
       {"error_line"}},
  };
  std::shared_ptr<StationView> at = a1;
  for (const auto& row : rows) {
    at = row.next(*at);
    Names(feed.Delta(MakeSnapshot({at}), seq, "run-1", 1000.6), j);
    ASSERT_EQ(j["stations"].size(), 1u) << row.name;
    std::vector<std::string> fields;
    for (const auto& [key, value] : j["stations"][0].items()) {
      if (key != "index") fields.push_back(key);
    }
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> expected = row.fields;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fields, expected) << row.name << ": " << j["stations"][0];
    seq = j["sequence"];
  }
}

// An answer may bring a snapshot taken before the one the feed stands at: nothing goes back.
TEST(FeedTest, ASnapshotOlderThanTheFeedsChangesNothing) {
  Feed feed("run-1");
  auto a = Station("A");
  auto older = std::make_shared<Snapshot>(*MakeSnapshot({a}));
  older->published_at = std::chrono::steady_clock::time_point(std::chrono::seconds(10));
  nlohmann::json j;
  Names(feed.Delta(older, 0, "", 1000.5), j);
  const std::uint64_t s1 = j["sequence"];
  auto a2 = std::make_shared<StationView>(*a);
  a2->comm_line = "DataKMXtoPLC read";
  auto newer = std::make_shared<Snapshot>(*MakeSnapshot({a2}));
  newer->published_at = older->published_at + std::chrono::milliseconds(100);
  EXPECT_EQ(Names(feed.Delta(newer, s1, "run-1", 1000.6), j), (std::vector<std::string>{"A"}));
  const std::uint64_t s2 = j["sequence"];
  EXPECT_TRUE(Names(feed.Delta(older, s2, "run-1", 1000.7), j).empty()) << j;
  EXPECT_EQ(j["sequence"], s2);
  Names(feed.Delta(older, 0, "", 1000.7), j);
  EXPECT_EQ(j["stations"][0]["communication_line"], "DataKMXtoPLC read");
}

// While a page asks, the publishing thread's Follow takes each snapshot in as it comes (each
// its own sequence number); with no page asking for a while it does nothing. The answers
// are the same either way.
TEST(FeedTest, FollowTakesSnapshotsInOnlyWhileAPageAsks) {
  for (const bool asked_lately : {true, false}) {
    Feed feed("run-1");
    std::vector<std::shared_ptr<StationView>> views = {Station("A"), Station("B")};
    nlohmann::json j;
    Names(feed.Delta(MakeSnapshot(views), 0, "", 1000.5), j);
    const std::uint64_t s1 = j["sequence"];
    const double now = asked_lately ? 1001 : 1000.5 + 60;
    for (std::size_t i = 0; i < 2; ++i) {
      views[i] = std::make_shared<StationView>(*views[i]);
      views[i]->comm_line = "changed";
      feed.Follow(MakeSnapshot(views), now);
    }
    EXPECT_EQ(Names(feed.Delta(MakeSnapshot(views), s1, "run-1", now), j),
              (std::vector<std::string>{"A", "B"}))
        << asked_lately;
    EXPECT_EQ(j["sequence"], s1 + (asked_lately ? 2 : 1)) << asked_lately;
    for (const auto& s : j["stations"]) EXPECT_EQ(s["communication_line"], "changed") << s;
  }
}

// A reader far behind, past the changes the feed keeps, gets each station that changed since
// its number whole, and no other.
TEST(FeedTest, AReaderPastTheKeptChangesGetsTheChangedStationsWhole) {
  Feed feed("run-1");
  std::vector<std::shared_ptr<StationView>> views = {Station("A"), Station("B")};
  nlohmann::json j;
  Names(feed.Delta(MakeSnapshot(views), 0, "", 1000.5), j);
  const std::uint64_t s1 = j["sequence"];
  std::uint64_t last = s1;
  for (int k = 0; k < 200; ++k) {
    views[0] = std::make_shared<StationView>(*views[0]);
    views[0]->comm_line = "round " + std::to_string(k);
    Names(feed.Delta(MakeSnapshot(views), last, "run-1", 1000.6), j);
    ASSERT_EQ(j["stations"].size(), 1u) << k;
    EXPECT_EQ(j["stations"][0].size(), 2u) << k << ": " << j["stations"][0];
    last = j["sequence"];
  }
  EXPECT_EQ(Names(feed.Delta(MakeSnapshot(views), s1, "run-1", 1000.7), j),
            (std::vector<std::string>{"A"}));
  EXPECT_FALSE(j["full"]);
  EXPECT_EQ(j["stations"][0]["instance"], "A");
  EXPECT_EQ(j["stations"][0]["communication_line"], "round 199");
  EXPECT_EQ(j["stations"][0]["lamp"], "green");
}

TEST(JsonString, ReadsBackAsTheTextWithWhatIsNotUtf8Replaced) {
  const struct {
    const char* name;
    std::string text;
    std::string read;  // as a JSON reader gives it back
  } cases[] = {
      {"plain", "Connected", "Connected"},
      {"quotes and backslashes", "a\"b\\c", "a\"b\\c"},
      {"control characters", std::string("t\tn\nr\rz\0e\x1f", 11),
       std::string("t\tn\nr\rz\0e\x1f", 11)},
      {"markup stays text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"letters of any script", "Prüfstation Süd \xe2\x80\xa6 \xf0\x9f\x94\xa7",
       "Prüfstation Süd \xe2\x80\xa6 \xf0\x9f\x94\xa7"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"a cut sequence at the end", "ab\xc3", "ab\xef\xbf\xbd"},
      {"an overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    const nlohmann::json j = nlohmann::json::parse(out);  // throws for text that is not JSON
    EXPECT_EQ(j.get<std::string>(), c.read) << c.name;
  }
}

TEST(Assets, ThePageAndItsFilesAreInTheBinary) {
  const Asset* page = FindAsset("/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->type, "text/html; charset=utf-8");
  // Script and style come as files of their own: the page's policy allows no inline script.
  EXPECT_NE(page->body.find("<script src=\"dashboard.js\""), std::string_view::npos);
  EXPECT_EQ(page->body.find("<script>"), std::string_view::npos);
  EXPECT_EQ(page->body.find("style="), std::string_view::npos);
  ASSERT_NE(FindAsset("/dashboard.js"), nullptr);
  EXPECT_EQ(FindAsset("/dashboard.js")->type, "text/javascript; charset=utf-8");
  // The script never hands a text to the parser.
  for (const char* markup : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(FindAsset("/dashboard.js")->body.find(markup), std::string_view::npos) << markup;
  }
  ASSERT_NE(FindAsset("/dashboard.css"), nullptr);
  EXPECT_EQ(FindAsset("/index.html"), nullptr);
  EXPECT_EQ(FindAsset("/../dashboard.js"), nullptr);
}

}  // namespace
}  // namespace quorvel::station::dashboard
