// The host's snapshot for the status endpoint: a station's piece is shared by the snapshots
// until what the station shows changes, and every snapshot shows the stations as they stand.
#include "host/host.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/widgets.h"
#include "panels/colour_name.h"
#include "qt_test_support.h"
#include "settings/m_global.h"

namespace quorvel::station {
namespace {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt::testing::TestApp();
    MGlobal::ResetForTesting();
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-host-test-" + std::to_string(std::random_device{}()));
    options_.dir = dir_.string();
    options_.languages = QUORVEL_LANGUAGES_DIR;
    options_.language = "en";
    options_.viewer = {"true"};
    options_.headless = true;
    for (int i = 1; i <= 4; ++i)
      options_.stations.push_back({static_cast<std::int16_t>(i), 1, "M7"});
  }
  void TearDown() override {
    MGlobal::ResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the event loop until `done` or `ms` milliseconds.
  template <class F>
  void RunFor(int ms, F done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !done()) {
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

  std::filesystem::path dir_;
  Options options_;
};

// What a station's piece shows, as one text to compare.
std::string Shown(const StationView& s) {
  return s.instance + "|" + std::to_string(s.step) + "|" + std::to_string(s.state) + "|" +
         std::to_string(s.status) + "|" + s.lamp + "|" + s.heading + "|" + s.comm_line + "|" +
         s.error_line + "|" + s.error_time + "|" + (s.reset_enabled ? "r" : "-") + s.level +
         (s.log_file_marked ? "m" : "-") + "|" + std::to_string(s.records_to_controller) + "|" +
         std::to_string(s.records_to_server) + "|" + std::to_string(s.failures_reported) + "|" +
         std::to_string(s.connection_attempts) + "|" + s.last_failure;
}

TEST_F(HostTest, AStationsPieceOfTheSnapshotIsSharedWhileItShowsTheSame) {
  Host host(options_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  auto a = host.TakeSnapshot();
  const auto b = host.TakeSnapshot();
  ASSERT_EQ(a->stations.size(), 4u);
  ASSERT_EQ(a->ticks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a->stations[i], b->stations[i]) << "station " << i << ": nothing ran between";
    EXPECT_EQ(a->stations[i]->number, static_cast<int>(i + 1));
  }
  // Each station ticks once a second: its tick figures move on, and its piece is a new one
  // only where something it shows has changed (records come every few seconds, and between
  // them the stations tick showing the same).
  std::vector<bool> kept(4, false);
  std::int64_t changed = 0;
  RunFor(6000, [&] {
    const auto c = host.TakeSnapshot();
    std::int64_t ticks = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_GE(c->ticks[i].ticks, a->ticks[i].ticks) << "station " << i;
      ticks += c->ticks[i].ticks;
      if (c->stations[i] == a->stations[i]) {
        if (c->ticks[i].ticks > a->ticks[i].ticks) kept[i] = true;
      } else {
        ++changed;
        EXPECT_NE(Shown(*c->stations[i]), Shown(*a->stations[i]))
            << "station " << i << ": a new piece that shows the same";
      }
    }
    // The host's histogram holds every station's every tick, each timed: some time, and
    // below a second on average (a tick is some microseconds).
    EXPECT_EQ(c->tick_duration.count, static_cast<std::uint64_t>(ticks));
    EXPECT_GT(c->tick_duration.sum, 0.0);
    EXPECT_LT(c->tick_duration.sum, static_cast<double>(c->tick_duration.count));
    a = c;
    return kept == std::vector<bool>(4, true);
  });
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(kept[i]) << "station " << i << ": its piece was built again at each of its ticks";
    EXPECT_GT(a->ticks[i].last_tick, 0) << "station " << i;
  }
  RecordProperty("pieces_changed", static_cast<int>(changed));
  host.Stop();
}

// While records flow both ways (notifications between the ticks change the counters and
// lines), every snapshot's lines are those the status lines read from the panels at that
// moment.
TEST_F(HostTest, EverySnapshotShowsTheLinesAsTheyStand) {
  Host host(options_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  int compared = 0;
  RunFor(9000, [&] {
    const auto snapshot = host.TakeSnapshot();
    const std::vector<std::string> lines = host.StatusLines();
    for (std::size_t i = 0; i < snapshot->stations.size(); ++i) {
      const StationView& s = *snapshot->stations[i];
      const std::string part = " " + s.instance + " lamp=" + s.lamp + " komm=\"" + s.comm_line +
                               "\" fehler=\"" + s.error_line + "\"";
      EXPECT_EQ(lines[i].substr(8), part) << "station " << i;
    }
    ++compared;
    return snapshot->stations[0]->records_to_server >= 1 &&
           snapshot->stations[0]->records_to_controller >= 1;
  });
  const auto snapshot = host.TakeSnapshot();
  EXPECT_GE(snapshot->stations[0]->records_to_controller, 1) << "no record reached the controller";
  EXPECT_GE(snapshot->stations[0]->records_to_server, 1) << "no record reached the server";
  EXPECT_GT(compared, 10);
  host.Stop();
}

// Panels that keep each station's ports as made, so that a test reads what the control
// wrote to them without the host in between.
class KeptPanels : public Panels {
 public:
  KeptPanels(std::unique_ptr<Panels> inner, std::vector<Panel>& kept)
      : inner_(std::move(inner)), kept_(kept) {}
  Panel Add() override { return kept_.emplace_back(inner_->Add()); }
  void Attach(std::size_t i, QVL* control) override { inner_->Attach(i, control); }
  void Remove(std::size_t i) override { inner_->Remove(i); }
  std::shared_ptr<MessageBox> MessageBoxPort() override { return inner_->MessageBoxPort(); }

 private:
  std::unique_ptr<Panels> inner_;
  std::vector<Panel>& kept_;
};

// From the start's countdown to the connected station, each status line is what the panel
// shows at that moment: a line put together once is put together again after every write
// that changed its lamp or one of its lines.
TEST_F(HostTest, StatusLinesFollowEveryWriteToThePanels) {
  std::vector<Panel> kept;
  Host host(options_, true, [&kept](std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver) {
    return std::make_unique<KeptPanels>(MakeHeadlessPanels(std::move(kit), driver), kept);
  });
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  ASSERT_EQ(kept.size(), 4u);
  std::set<std::string> seen;
  bool green = false;
  RunFor(15000, [&] {
    const std::vector<std::string> lines = host.StatusLines();
    const auto snapshot = host.TakeSnapshot();
    EXPECT_EQ(lines.size(), kept.size());
    EXPECT_EQ(snapshot->stations.size(), kept.size());
    green = true;
    for (std::size_t i = 0; i < lines.size() && i < kept.size(); ++i) {
      const Panel& p = kept[i];
      const std::string shown = "lamp=" + ColourName(p.ShapeKomm->FillColor()) + " komm=\"" +
                                p.KommText->TextOff() + "\" fehler=\"" + p.FehlerText->TextOff() +
                                "\"";
      const std::size_t at = lines[i].find(" lamp=");
      EXPECT_NE(at, std::string::npos) << lines[i];
      if (i < snapshot->stations.size()) {
        EXPECT_EQ(lines[i].substr(8, at - 8), " " + snapshot->stations[i]->instance) << lines[i];
      }
      if (at != std::string::npos) {
        EXPECT_EQ(lines[i].substr(at + 1), shown) << "station " << i;
      }
      seen.insert(shown);
      green = green && p.ShapeKomm->FillColor() == kGruen;
    }
    return green && seen.size() >= 4;
  });
  EXPECT_TRUE(green) << "not every station connected";
  // The countdown, the connection and the connected station: the lines changed on the way.
  EXPECT_GE(seen.size(), 4u);
  host.Stop();
}

// A start that takes longer than a tick's interval: the stations started first come due while
// later ones run their Init, whose first tick gives turns. None of them ticks before every
// station's Init has ended (each has had the one tick of its own Init); then all go on.
TEST_F(HostTest, StationsStartedDuringAnothersInitDoNotTickBeforeTheInitsHaveEnded) {
  Host host(options_, true);
  ASSERT_TRUE(host.LoadLanguages());
  int asked = 0;
  // Asked before each station is made and before each Init: the Inits 400 ms apart.
  host.Start([&] {
    if (++asked > 4) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return false;
  });
  ASSERT_EQ(asked, 8);
  const auto at_ready = host.TakeSnapshot();
  ASSERT_EQ(at_ready->stations.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(at_ready->ticks[i].ticks, 1) << "station " << i + 1;
  RunFor(3000, [&] {
    const auto now = host.TakeSnapshot();
    for (const TickFigures& t : now->ticks)
      if (t.ticks < 2) return false;
    return true;
  });
  const auto later = host.TakeSnapshot();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(later->ticks[i].ticks, 2) << "station " << i + 1;
    EXPECT_LT(later->ticks[i].longest_gap, 1.5) << "station " << i + 1;
    EXPECT_EQ(later->ticks[i].late, 0) << "station " << i + 1;
  }
  host.Stop();
}

// A reload: the stations that leave are torn down and gone from the snapshot, the new ones
// come after those that stay, and those that stay keep their control (no new connection
// attempt) and their ticks, which count for the right station once the list has moved up.
// While the new stations' Inits run (1.4 s here) no station ticks.
TEST_F(HostTest, AReloadRemovesAndAddsStationsAndLeavesTheOthersAlone) {
  Host host(options_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  RunFor(3000, [&] {
    const auto now = host.TakeSnapshot();
    for (std::size_t i = 0; i < now->stations.size(); ++i)
      if (now->TicksOf(i).ticks < 2) return false;
    return true;
  });
  const auto before = host.TakeSnapshot();
  ASSERT_EQ(before->stations.size(), 4u);
  int asked = 0;
  const Host::ReloadCounts counts =
      host.Reload({{2, 1, "M7"}, {4, 1, "M7"}, {5, 1, "M8"}, {6, 1, "M8"}}, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return ++asked > 2;
      });
  EXPECT_EQ(counts.added_names, (std::vector<std::string>{"M8_Quorvel_5", "M8_Quorvel_6"}));
  EXPECT_EQ(counts.removed_names, (std::vector<std::string>{"M7_Quorvel_1", "M7_Quorvel_3"}));
  EXPECT_EQ(counts.kept, 2u);
  const auto after = host.TakeSnapshot();
  ASSERT_EQ(after->stations.size(), 4u);
  const char* names[] = {"M7_Quorvel_2", "M7_Quorvel_4", "M8_Quorvel_5", "M8_Quorvel_6"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after->stations[i]->instance, names[i]);
  ASSERT_EQ(host.Stations().size(), 4u);
  EXPECT_EQ(host.Stations()[2].mb, "M8");
  for (std::size_t i : {0u, 1u}) {
    const StationView& was = *before->stations[2 * i + 1];
    EXPECT_EQ(after->TicksOf(i).ticks, before->TicksOf(2 * i + 1).ticks)
        << names[i] << " ticked during the Inits";
    EXPECT_EQ(after->stations[i]->connection_attempts, was.connection_attempts) << names[i];
  }
  for (std::size_t i : {2u, 3u}) EXPECT_EQ(after->TicksOf(i).ticks, 1) << names[i];
  RunFor(3000, [&] {
    const auto now = host.TakeSnapshot();
    for (std::size_t i = 0; i < 4; ++i)
      if (now->TicksOf(i).ticks < after->TicksOf(i).ticks + 2) return false;
    return true;
  });
  const auto later = host.TakeSnapshot();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(later->TicksOf(i).ticks, after->TicksOf(i).ticks + 2) << names[i];
    EXPECT_GT(later->TicksOf(i).last_tick, after->TicksOf(i).last_tick) << names[i];
  }
  host.Stop();
}

TEST(Grouped, SetsTheThousandsApart) {
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1 000");
  EXPECT_EQ(Grouped(9812), "9 812");
  EXPECT_EQ(Grouped(100000), "100 000");
  EXPECT_EQ(Grouped(1234567), "1 234 567");
}

// Taken in pieces (as the headless host writes them), the status lines are the same lines,
// whole and in their order: every piece ends at the end of a line.
TEST_F(HostTest, StatusLinesTakenInPiecesAreTheWholeLinesInTheirOrder) {
  options_.stations.clear();
  for (int i = 1; i <= 1500; ++i) options_.stations.push_back({1, 1, "M" + std::to_string(i)});
  Host host(options_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  // Without the time of day at each line's head: the two calls may fall in two seconds.
  const auto without_time = [](const std::string& block) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < block.size();) {
      const std::size_t end = block.find('\n', start);
      lines.push_back(block.substr(start + 8, end - start - 8));
      start = end + 1;
    }
    return lines;
  };
  std::string whole;
  host.AppendStatusLines(whole);
  std::string joined, rest;
  int pieces = 0;
  host.AppendStatusLines(rest, nullptr, [&](std::string& piece) {
    ++pieces;
    EXPECT_GE(piece.size(), Host::kStatusSpill);
    EXPECT_LT(piece.size(), Host::kStatusSpill + 1024) << "more than a line after the limit";
    EXPECT_EQ(piece.back(), '\n') << "a piece ends inside a line";
    joined += piece;
    piece.clear();
  });
  EXPECT_LT(rest.size(), Host::kStatusSpill);
  joined += rest;
  EXPECT_GE(pieces, static_cast<int>(whole.size() / Host::kStatusSpill));
  EXPECT_GE(pieces, 1);
  const std::vector<std::string> expected = without_time(whole);
  EXPECT_EQ(expected.size(), 1500u);
  EXPECT_EQ(without_time(joined), expected);
  host.Stop();
}

}  // namespace
}  // namespace quorvel::station

namespace quorvel::station {
namespace {

TEST(SessionField, TellsTheSessionAsTheStatusLinesShowIt) {
  const double down = QDateTime(QDate(2026, 12, 25), QTime(14, 5, 3)).toMSecsSinceEpoch() / 1000.0;
  const struct {
    const char* name;
    bool connected;
    double since;
    std::string error;
    std::string field;
  } rows[] = {
      {"not looked at yet", false, 0, "", " server=connecting"},
      {"connected", true, down, "", " server=connected"},
      {"gone", false, down, "", " server=\"not connected since 14:05:03\""},
      {"refused", false, down, "broker 127.0.0.1:1883 refused the password",
       " server=\"not connected since 14:05:03: broker 127.0.0.1:1883 refused the password\""},
  };
  for (const auto& row : rows) {
    MqttLinkState link;
    link.broker = "127.0.0.1:1883";
    link.connected = row.connected;
    link.since = row.since;
    link.session_error = row.error;
    EXPECT_EQ(SessionField(link), row.field) << row.name;
  }
}

// Headless panels that show the links as the window does, and keep the session last shown.
class SessionPanels : public Panels {
 public:
  SessionPanels(std::unique_ptr<Panels> inner, std::shared_ptr<ServerSession> shown)
      : inner_(std::move(inner)), shown_(std::move(shown)) {}
  Panel Add() override { return inner_->Add(); }
  void Attach(std::size_t i, QVL* control) override { inner_->Attach(i, control); }
  void Remove(std::size_t i) override { inner_->Remove(i); }
  std::shared_ptr<MessageBox> MessageBoxPort() override { return inner_->MessageBoxPort(); }
  bool ShowsControllers() const override { return true; }
  void ShowServer(const ServerSession& session) override { *shown_ = session; }

 private:
  std::unique_ptr<Panels> inner_;
  std::shared_ptr<ServerSession> shown_;
};

// Without an endpoint, the window's status area and the status lines follow the session as
// it goes and comes back (the host looks at it each second).
TEST_F(HostTest, TheWindowAndTheStatusLinesFollowTheServerSession) {
  options_.status_lines = "off";
  auto link = std::make_shared<MqttLinkState>();
  link->broker = "127.0.0.1:1883";
  auto up = std::make_shared<bool>(false);
  link->session_up = [up] { return *up; };
  auto shown = std::make_shared<ServerSession>();
  Host host(options_, true, [shown](std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver) {
    return std::make_unique<SessionPanels>(MakeHeadlessPanels(std::move(kit), driver), shown);
  });
  host.UseMqttLink(link);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  const auto every_line_ends = [&](const std::string& end) {
    for (const std::string& line : host.StatusLines()) {
      if (line.size() < end.size() || line.compare(line.size() - end.size(), end.size(), end)) {
        ADD_FAILURE() << "a status line without" << end << ": " << line;
        return false;
      }
    }
    return true;
  };
  RunFor(10000, [&] { return shown->since > 0; });
  EXPECT_EQ(shown->broker, "127.0.0.1:1883");
  EXPECT_FALSE(shown->connected);
  const std::string since = QDateTime::fromMSecsSinceEpoch(std::llround(shown->since * 1000))
                                .toString("HH:mm:ss")
                                .toStdString();
  EXPECT_TRUE(every_line_ends(" server=\"not connected since " + since + "\""));

  *up = true;
  RunFor(10000, [&] { return shown->connected; });
  EXPECT_TRUE(shown->connected) << "the window was not told of the session coming up";
  EXPECT_TRUE(every_line_ends(" server=connected"));
  EXPECT_EQ(host.StatusLines().size(), 4u);
  host.Stop();
}

}  // namespace
}  // namespace quorvel::station
