// The host's snapshot for the status endpoint: a station's piece is shared by the snapshots
// until the station changes, and every snapshot shows the stations as they stand.
#include "host.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <random>
#include <string>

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
    optionen_.dir = dir_.string();
    optionen_.languages = QUORVEL_LANGUAGES_DIR;
    optionen_.language = "en";
    optionen_.viewer = {"true"};
    optionen_.headless = true;
    for (int i = 1; i <= 4; ++i)
      optionen_.stations.push_back({static_cast<std::int16_t>(i), 1, "M7"});
  }
  void TearDown() override {
    MGlobal::ResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the event loop until `fertig` or `ms` milliseconds.
  template <class F>
  void Laufen(int ms, F fertig) {
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < ms && !fertig()) {
      QEventLoop schleife;
      QTimer::singleShot(20, &schleife, &QEventLoop::quit);
      schleife.exec();
    }
  }

  std::filesystem::path dir_;
  Optionen optionen_;
};

TEST_F(HostTest, AStationsPieceOfTheSnapshotIsSharedUntilTheStationTicks) {
  Host host(optionen_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  const auto a = host.Aufnahme();
  const auto b = host.Aufnahme();
  ASSERT_EQ(a->stationen.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a->stationen[i], b->stationen[i]) << "station " << i << ": nothing ran between";
    EXPECT_EQ(a->stationen[i]->nummer, static_cast<int>(i + 1));
  }
  // Each station ticks a second after the last: then its piece is a new one.
  Laufen(3000, [&] {
    const auto c = host.Aufnahme();
    for (std::size_t i = 0; i < 4; ++i)
      if (c->stationen[i]->takte <= a->stationen[i]->takte) return false;
    return true;
  });
  const auto c = host.Aufnahme();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(c->stationen[i], a->stationen[i]) << "station " << i;
    EXPECT_GT(c->stationen[i]->takte, a->stationen[i]->takte) << "station " << i;
    EXPECT_GT(c->stationen[i]->letzter_takt, 0) << "station " << i;
    EXPECT_EQ(c->stationen[i]->takt_dauer.anzahl,
              static_cast<std::uint64_t>(c->stationen[i]->takte))
        << "station " << i;
  }
  host.Stop();
}

// While records flow both ways (notifications between the ticks change the counters and
// lines), every snapshot's lines are those the status lines read from the panels at that
// moment.
TEST_F(HostTest, EverySnapshotShowsTheLinesAsTheyStand) {
  Host host(optionen_, true);
  ASSERT_TRUE(host.LoadLanguages());
  host.Start();
  int verglichen = 0;
  Laufen(9000, [&] {
    const auto bild = host.Aufnahme();
    const std::vector<std::string> zeilen = host.StatusLines();
    for (std::size_t i = 0; i < bild->stationen.size(); ++i) {
      const StationsBild& s = *bild->stationen[i];
      const std::string teil = " " + s.instanz + " lamp=" + s.lampe + " komm=\"" + s.komm_zeile +
                               "\" fehler=\"" + s.fehler_zeile + "\"";
      EXPECT_EQ(zeilen[i].substr(8), teil) << "station " << i;
    }
    ++verglichen;
    return bild->stationen[0]->saetze_zum_server >= 1 &&
           bild->stationen[0]->saetze_zur_steuerung >= 1;
  });
  const auto bild = host.Aufnahme();
  EXPECT_GE(bild->stationen[0]->saetze_zur_steuerung, 1) << "no record reached the controller";
  EXPECT_GE(bild->stationen[0]->saetze_zum_server, 1) << "no record reached the server";
  EXPECT_GT(verglichen, 10);
  host.Stop();
}

}  // namespace
}  // namespace quorvel::station
