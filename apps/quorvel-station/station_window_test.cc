// The host window's own texts: English, or German from the host's translation, following the
// language the kit starts in and the one the selector picks.
#include "station_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "panel_widget.h"
#include "qt_test_support.h"
#include "sim_driver.h"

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
  std::vector<QString> Texts(StationWindow& fenster) {
    std::vector<QString> texte;
    // The error area's title and the selector's label, in the order of their texts.
    for (QLabel* label : fenster.findChildren<QLabel*>()) texte.push_back(label->text().trimmed());
    std::sort(texte.begin(), texte.end());
    texte.push_back(fenster.findChild<QPlainTextEdit*>()->placeholderText());
    QMenu* menue = fenster.menuBar()->actions().at(0)->menu();
    texte.push_back(menue->title());
    for (QAction* a : menue->actions().at(0)->menu()->actions()) texte.push_back(a->text());
    const QList<QAction*> eintraege = menue->actions();
    for (QAction* a : eintraege) {
      if (!a->isSeparator() && a->menu() == nullptr) texte.push_back(a->text());
    }
    return texte;
  }

  void Waehle(StationWindow& fenster, const char* code) {
    QComboBox* wahl = fenster.findChild<QComboBox*>();
    wahl->setCurrentIndex(wahl->findData(QString::fromLatin1(code)));
  }

  std::unique_ptr<SimDriver> Driver() {
    return std::make_unique<SimDriver>(*world, std::vector<StationArg>{{1, 1, "M7"}},
                                       [](const std::string&) {});
  }

  const std::vector<QString> englisch = {"Error reports",
                                         "Language:",
                                         "(none)",
                                         "&Simulation",
                                         "Server &outage",
                                         "Bad server &status 52",
                                         "Controller &write fault",
                                         "Server write fault (&results)",
                                         "&Heal all",
                                         "&Quit"};
  const std::vector<QString> deutsch = {"Fehlermeldungen",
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
  StationWindow fenster(kit, *driver);
  EXPECT_EQ(Texts(fenster), englisch);
  Waehle(fenster, "de");
  EXPECT_EQ(kit->CurrentCode(), "de");
  EXPECT_EQ(Texts(fenster), deutsch);
  Waehle(fenster, "en");
  EXPECT_EQ(Texts(fenster), englisch);
}

TEST_F(StationWindowTest, StartsInGermanWhenTheKitDoes) {
  ASSERT_TRUE(kit->SetLanguage("de"));
  auto driver = Driver();
  StationWindow fenster(kit, *driver);
  EXPECT_EQ(Texts(fenster), deutsch);
}

// Counts the paint events of the widgets it watches.
class Maler : public QObject {
 public:
  void Beobachte(QWidget* w) { w->installEventFilter(this); }
  int Malen(QObject* w) const { return malen_.value(w); }

 protected:
  bool eventFilter(QObject* w, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++malen_[w];
    return false;
  }

 private:
  QHash<QObject*, int> malen_;
};

// With many stations the panels stand in a scrolling list: Qt paints the ones in view, not
// the others, and scrolling brings the last one into view.
TEST_F(StationWindowTest, OnlyThePanelsInViewArePainted) {
  auto driver = Driver();
  StationWindow fenster(kit, *driver);
  std::vector<qt::PanelWidget*> panels;
  for (int i = 0; i < 30; ++i) panels.push_back(fenster.AddPanel());
  Maler maler;
  for (qt::PanelWidget* p : panels) maler.Beobachte(p);
  fenster.show();
  RunEvents(100);
  EXPECT_GT(maler.Malen(panels.front()), 0);
  EXPECT_EQ(maler.Malen(panels.back()), 0);
  EXPECT_LT(fenster.height(), 30 * panels.front()->height());
  fenster.list()->ensureWidgetVisible(panels.back());
  RunEvents(100);
  EXPECT_GT(maler.Malen(panels.back()), 0);
}

}  // namespace
}  // namespace quorvel::station
