// The host window's own texts: English, or German from the host's translation, following the
// language the kit starts in and the one the selector picks.
#include "panels/window/station_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "panel_widget.h"
#include "panels/window/window_panels.h"
#include "qt_test_support.h"
#include "sim/sim_driver.h"

namespace quorvel::station {
namespace {

// Runs the Qt event loop for `ms` milliseconds.
void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class StationWindowTest : public qt::testing::QtStationTest {
 protected:
  // The window's texts: the labels, the error area's placeholder, the menu, the first
  // station's fault entries, and the menu's last two entries.
  std::vector<QString> Texts(StationWindow& window) {
    std::vector<QString> texts;
    // The error area's title and the selector's label, in the order of their texts.
    // (The controllers' lines are the stations' state, not the window's texts.)
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (label != window.controllers()) texts.push_back(label->text().trimmed());
    }
    std::sort(texts.begin(), texts.end());
    texts.push_back(window.findChild<QPlainTextEdit*>()->placeholderText());
    QMenu* menu = window.menuBar()->actions().at(0)->menu();
    texts.push_back(menu->title());
    for (QAction* a : menu->actions().at(0)->menu()->actions()) texts.push_back(a->text());
    const QList<QAction*> entries = menu->actions();
    for (QAction* a : entries) {
      if (!a->isSeparator() && a->menu() == nullptr) texts.push_back(a->text());
    }
    return texts;
  }

  void Choose(StationWindow& window, const char* code) {
    QComboBox* choice = window.findChild<QComboBox*>();
    choice->setCurrentIndex(choice->findData(QString::fromLatin1(code)));
  }

  std::unique_ptr<SimDriver> Driver() {
    return std::make_unique<SimDriver>(*world, std::vector<StationArg>{{1, 1, "M7"}},
                                       [](const std::string&) {});
  }

  const std::vector<QString> english = {"Error reports",
                                        "Language:",
                                        "(none)",
                                        "&Simulation",
                                        "Server &outage",
                                        "Bad server &status 52",
                                        "Controller &write fault",
                                        "Server write fault (&results)",
                                        "&Heal all",
                                        "&Quit"};
  const std::vector<QString> german = {"Fehlermeldungen",
                                       "Sprache:",
                                       "(keine)",
                                       "&Simulation",
                                       "Server&ausfall",
                                       "Schlechter Server&status 52",
                                       "Schreibfehler der S&teuerung",
                                       "Schreibfehler des Servers (&Ergebnisse)",
                                       "Alle &heilen",
                                       "&Beenden"};
};

TEST_F(StationWindowTest, ItsTextsFollowTheStartLanguageAndTheSelector) {
  auto driver = Driver();
  StationWindow window(kit, *driver);
  EXPECT_EQ(Texts(window), english);
  Choose(window, "de");
  EXPECT_EQ(kit->CurrentCode(), "de");
  EXPECT_EQ(Texts(window), german);
  Choose(window, "en");
  EXPECT_EQ(Texts(window), english);
}

TEST_F(StationWindowTest, StartsInGermanWhenTheKitDoes) {
  ASSERT_TRUE(kit->SetLanguage("de"));
  auto driver = Driver();
  StationWindow window(kit, *driver);
  EXPECT_EQ(Texts(window), german);
}

// Counts the paint events of the widgets it watches.
class Painter : public QObject {
 public:
  void Watch(QWidget* w) { w->installEventFilter(this); }
  int Paint(QObject* w) const { return paint_.value(w); }

 protected:
  bool eventFilter(QObject* w, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paint_[w];
    return false;
  }

 private:
  QHash<QObject*, int> paint_;
};

// With many stations the panels stand in a scrolling list: Qt paints the ones in view, not
// the others, and scrolling brings the last one into view.
// The status area shows each station's controller link: a line each with its PLC, up or down
// since when, in the window's language; with many stations only those down and how many are
// up; nothing while all are on the simulated controller. The same list again changes nothing.
TEST_F(StationWindowTest, TheStatusAreaShowsEachStationsControllerLink) {
  auto driver = Driver();
  StationWindow window(kit, *driver);
  QLabel* links = window.controllers();
  window.ShowControllers({{"M7_Quorvel_1", "", true, 0}});
  EXPECT_TRUE(links->isHidden());

  const double up = QDateTime(QDate(2026, 12, 25), QTime(14, 2, 11)).toMSecsSinceEpoch() / 1000.0;
  const double down = QDateTime(QDate(2026, 12, 25), QTime(14, 5, 3)).toMSecsSinceEpoch() / 1000.0;
  window.ShowControllers({{"M7_Quorvel_1", "10.0.0.5:502", true, up},
                          {"M7_Quorvel_2", "10.0.0.6:502", false, down},
                          {"M8_Quorvel_1", "10.0.0.7:502", false, 0}});
  EXPECT_FALSE(links->isHidden());
  EXPECT_EQ(links->text(),
            "M7_Quorvel_1: controller 10.0.0.5:502 up since 14:02:11\n"
            "M7_Quorvel_2: controller 10.0.0.6:502 DOWN since 14:05:03\n"
            "M8_Quorvel_1: controller 10.0.0.7:502 connecting");

  Choose(window, "de");
  window.ShowControllers({{"M7_Quorvel_2", "10.0.0.6:502", false, down}});
  EXPECT_EQ(links->text(), "M7_Quorvel_2: Steuerung 10.0.0.6:502 AUSGEFALLEN seit 14:05:03");
  Choose(window, "en");

  std::vector<ControllerLink> many;
  for (int i = 1; i <= 20; ++i) {
    many.push_back({"M7_Quorvel_" + std::to_string(i), "10.0.0.5:502", i != 4, up});
  }
  window.ShowControllers(many);
  EXPECT_EQ(links->text(),
            "M7_Quorvel_4: controller 10.0.0.5:502 DOWN since 14:02:11\n19 of 20 controllers up");
  links->setText(QString());
  window.ShowControllers(many);
  EXPECT_EQ(links->text(), QString());
}

// The server session stands in the same area, a line above the controllers': connecting
// until first looked at, connected or not since when, with the cause of the last failed
// attempt while not; nothing on the simulated server. The cause is shown as it stands.
TEST_F(StationWindowTest, TheStatusAreaShowsTheServerSession) {
  auto driver = Driver();
  StationWindow window(kit, *driver);
  QLabel* links = window.controllers();
  window.ShowServer({});
  window.ShowControllers({{"M7_Quorvel_1", "", true, 0}});
  EXPECT_TRUE(links->isHidden());

  const double up = QDateTime(QDate(2026, 12, 25), QTime(14, 2, 11)).toMSecsSinceEpoch() / 1000.0;
  const double down = QDateTime(QDate(2026, 12, 25), QTime(14, 5, 3)).toMSecsSinceEpoch() / 1000.0;
  const struct {
    const char* name;
    ServerSession session;
    QString line;
  } rows[] = {
      {"not looked at yet", {"127.0.0.1:1883", false, 0, ""}, "Server 127.0.0.1:1883 connecting"},
      {"connected",
       {"127.0.0.1:1883", true, up, ""},
       "Server 127.0.0.1:1883 connected since 14:02:11"},
      {"gone",
       {"127.0.0.1:1883", false, down, ""},
       "Server 127.0.0.1:1883 NOT CONNECTED since 14:05:03"},
      {"refused, its cause as it stands",
       {"127.0.0.1:1883", false, down, "broker 127.0.0.1:1883 refused %1 the password"},
       "Server 127.0.0.1:1883 NOT CONNECTED since 14:05:03: broker 127.0.0.1:1883 refused %1 "
       "the password"},
  };
  for (const auto& row : rows) {
    window.ShowServer(row.session);
    EXPECT_FALSE(links->isHidden()) << row.name;
    EXPECT_EQ(links->text(), row.line) << row.name;
  }
  window.ShowControllers({{"M7_Quorvel_1", "10.0.0.5:502", true, up}});
  EXPECT_EQ(links->text(),
            "Server 127.0.0.1:1883 NOT CONNECTED since 14:05:03: broker 127.0.0.1:1883 refused "
            "%1 the password\n"
            "M7_Quorvel_1: controller 10.0.0.5:502 up since 14:02:11");

  Choose(window, "de");
  window.ShowServer({"127.0.0.1:1883", false, down, ""});
  EXPECT_EQ(links->text(),
            "Server 127.0.0.1:1883 NICHT VERBUNDEN seit 14:05:03\n"
            "M7_Quorvel_1: Steuerung 10.0.0.5:502 verbunden seit 14:02:11");
  Choose(window, "en");

  // Back on no session and no PLC: the area goes.
  window.ShowServer({});
  window.ShowControllers({{"M7_Quorvel_1", "", true, 0}});
  EXPECT_TRUE(links->isHidden());
}

TEST_F(StationWindowTest, OnlyThePanelsInViewArePainted) {
  auto driver = Driver();
  StationWindow window(kit, *driver);
  std::vector<qt::PanelWidget*> panels;
  for (int i = 0; i < 30; ++i) panels.push_back(window.AddPanel());
  Painter painter;
  for (qt::PanelWidget* p : panels) painter.Watch(p);
  window.show();
  RunEvents(100);
  EXPECT_GT(painter.Paint(panels.front()), 0);
  EXPECT_EQ(painter.Paint(panels.back()), 0);
  EXPECT_LT(window.height(), 30 * panels.front()->height());
  window.list()->ensureWidgetVisible(panels.back());
  RunEvents(100);
  EXPECT_GT(painter.Paint(panels.back()), 0);
}

// A reload removes a station's panel: it leaves the window, the panels after it move up, and
// the window's list holds the others only.
TEST_F(StationWindowTest, ARemovedPanelLeavesTheWindow) {
  auto driver = Driver();
  std::unique_ptr<Panels> panels = MakeWindowPanels(kit, *driver, false);
  for (int i = 0; i < 3; ++i) panels->Add();
  panels->Show();
  StationWindow* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* s = qobject_cast<StationWindow*>(w)) window = s;
  }
  ASSERT_NE(window, nullptr);
  const QList<qt::PanelWidget*> made = window->findChildren<qt::PanelWidget*>();
  ASSERT_EQ(made.size(), 3);
  const QPointer<qt::PanelWidget> first = made[0], second = made[1], third = made[2];
  panels->Remove(1);
  EXPECT_TRUE(second.isNull() || !second->isVisible()) << "the removed panel is still shown";
  RunEvents(50);
  EXPECT_TRUE(second.isNull()) << "the removed panel was not destroyed";
  EXPECT_EQ(window->findChildren<qt::PanelWidget*>(), (QList<qt::PanelWidget*>{first, third}));
  // The second place is now the third panel's; a place beyond the list is no one's.
  panels->Remove(2);
  RunEvents(50);
  EXPECT_FALSE(third.isNull());
  panels->Remove(1);
  RunEvents(50);
  EXPECT_TRUE(third.isNull());
  EXPECT_FALSE(first.isNull());
}

}  // namespace
}  // namespace quorvel::station
