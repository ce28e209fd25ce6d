// The Qt panel: layout at 96 dpi, lamp colours on screen, buttons, timer and language change
// reaching the control.
#include "panel_widget.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <string>
#include <vector>

#include "display/status_lines.h"
#include "qt_test_support.h"

namespace quorvel::qt {
namespace {

using testing::QtStationTest;
using testing::TestApp;

// Runs the Qt event loop for `ms` milliseconds.
void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Teil {
  const char* name;
  QWidget* (*widget)(const PanelWidget&);
  design::Rechteck rechteck;
};

// The heading and the two line labels end 60 twips before the buttons beside them, so that
// no text lies under a button; every other part keeps the design's rectangle.
constexpr design::Rechteck kUeberschriftNebenReset{45, 45, 9870, 390};
constexpr design::Rechteck kKommTextNebenLogFile{3465, 435, 6450, 330};
constexpr design::Rechteck kFehlerTextNebenLogFile{3465, 765, 6450, 330};

TEST(PanelWidgetLayout, EveryPartSitsWhereTheDesignPutsItAt96Dpi) {
  TestApp();
  PanelWidget panel(nullptr);
  ASSERT_EQ(panel.logicalDpiX(), 96) << "the offscreen screen is expected at 96 dpi";
  ASSERT_EQ(panel.logicalDpiY(), 96);

  const Teil teile[] = {
      {"Ueberschrift", [](const PanelWidget& p) -> QWidget* { return p.ueberschrift(); },
       kUeberschriftNebenReset},
      {"CommandReset", [](const PanelWidget& p) -> QWidget* { return p.command_reset(); },
       design::kCommandReset},
      {"KommBeschriftung", [](const PanelWidget& p) -> QWidget* { return p.komm_beschriftung(); },
       design::kKommBeschriftung},
      {"KommText", [](const PanelWidget& p) -> QWidget* { return p.komm_text(); },
       kKommTextNebenLogFile},
      {"ShapeKomm", [](const PanelWidget& p) -> QWidget* { return p.shape_komm(); },
       design::kShapeKomm},
      {"FehlerBeschriftung",
       [](const PanelWidget& p) -> QWidget* { return p.fehler_beschriftung(); },
       design::kFehlerBeschriftung},
      {"FehlerText", [](const PanelWidget& p) -> QWidget* { return p.fehler_text(); },
       kFehlerTextNebenLogFile},
      {"CommandLogFile", [](const PanelWidget& p) -> QWidget* { return p.command_log_file(); },
       design::kCommandLogFile},
      {"CommandLevel", [](const PanelWidget& p) -> QWidget* { return p.command_level(); },
       design::kCommandLevel},
  };
  for (const Teil& t : teile) {
    SCOPED_TRACE(t.name);
    const QRect g = t.widget(panel)->geometry();
    EXPECT_NEAR(g.x(), t.rechteck.links / 15.0, 1.0);
    EXPECT_NEAR(g.y(), t.rechteck.oben / 15.0, 1.0);
    EXPECT_NEAR(g.width(), t.rechteck.breite / 15.0, 1.0);
    EXPECT_NEAR(g.height(), t.rechteck.hoehe / 15.0, 1.0);
  }
  EXPECT_NEAR(panel.width(), design::kBreite / 15.0, 1.0);
  EXPECT_NEAR(panel.height(), design::kHoehe / 15.0, 1.0);
  EXPECT_NEAR(panel.Ports().hoehe(), design::kHoehe, 15.0);
}

TEST(PanelWidgetLayout, StartsWithTheDesignSettings) {
  TestApp();
  PanelWidget panel(nullptr);
  const Panel ports = panel.Ports();
  EXPECT_FALSE(panel.command_reset()->isEnabled());
  EXPECT_FALSE(ports.CommandReset->Enabled());
  EXPECT_EQ(ports.CommandLevel->Caption(), "Command2");
  EXPECT_EQ(panel.command_log_file()->text(), "Log file");
  EXPECT_EQ(ports.CommandLogFile->BackColor(), kHellgrau);
  EXPECT_FALSE(ports.Timer->Enabled());
  EXPECT_FALSE(panel.timer()->isActive());
  EXPECT_EQ(ports.Timer->Interval(), 1000);
  EXPECT_TRUE(panel.ueberschrift()->text().isEmpty());
  EXPECT_TRUE(panel.ueberschrift()->font().bold());
  EXPECT_DOUBLE_EQ(panel.ueberschrift()->font().pointSizeF(), 14.25);
  EXPECT_DOUBLE_EQ(panel.komm_text()->font().pointSizeF(), 9.75);
}

// The colour on screen at the middle of a widget of the panel.
QColor ColourAt(PanelWidget& panel, QWidget* teil) {
  const QImage bild = panel.grab().toImage();
  return bild.pixelColor(teil->geometry().center());
}

struct LampenFall {
  const char* name;
  std::int16_t zustand;
  QColor farbe;
};

TEST_F(QtStationTest, TheLampShowsTheColourOfTheCommunicationState) {
  PanelWidget& p = *panel;
  const Panel ports = p.Ports();
  InstanzDaten instanz;
  instanz.Welt = &platform;
  instanz.ShapeKomm = ports.ShapeKomm;
  instanz.KommText = ports.KommText;
  instanz.FehlerText = ports.FehlerText;
  const LampenFall faelle[] = {
      {"start", kZustandStart, QColor(0, 0, 0)},
      {"connected", kZustandVerbunden, QColor(0, 0x80, 0)},
      {"waiting", kZustandWarten, QColor(0xFF, 0xFF, 0)},
      {"set-up failed", kZustandAufbauFehler, QColor(0xC0, 0, 0)},
      {"bad status", kZustandStatusSchlecht, QColor(0xC0, 0, 0)},
      {"data error", kZustandDatenFehler, QColor(0xC0, 0, 0)},
      {"back to start", kZustandStart, QColor(0, 0, 0)},
  };
  for (const LampenFall& f : faelle) {
    SCOPED_TRACE(f.name);
    instanz.Zustand = f.zustand;
    Ox_Modul::Anzeigen(instanz, "Quorvel.Test");
    EXPECT_EQ(ColourAt(p, p.shape_komm()), f.farbe);
  }
  // The panel around the lamp keeps its light grey.
  EXPECT_EQ(p.grab().toImage().pixelColor(1, 1), QColor(0xC0, 0xC0, 0xC0));
}

TEST_F(QtStationTest, ButtonsShowTheirBackColour) {
  const Panel ports = panel->Ports();
  ports.CommandLogFile->SetBackColor(kRot);
  EXPECT_EQ(ColourAt(*panel, panel->command_log_file()), QColor(0xFF, 0, 0));
  ports.CommandLogFile->SetBackColor(kHellgrau);
  EXPECT_EQ(ColourAt(*panel, panel->command_log_file()), QColor(0xC0, 0xC0, 0xC0));
}

// Counts the paint and style events of every part of a panel.
class Maler : public QObject {
 public:
  explicit Maler(PanelWidget& panel) {
    for (QWidget* teil : panel.findChildren<QWidget*>()) teil->installEventFilter(this);
  }
  int Malen(QObject* teil) const { return malen_.value(teil); }
  int Stil(QObject* teil) const { return stil_.value(teil); }
  void Vergessen() {
    malen_.clear();
    stil_.clear();
  }

 protected:
  bool eventFilter(QObject* teil, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++malen_[teil];
    if (event->type() == QEvent::StyleChange) ++stil_[teil];
    return false;
  }

 private:
  QHash<QObject*, int> malen_, stil_;
};

// The component writes the same texts, colours and captions tick after tick: a write that
// changes nothing on screen reaches no widget, a write that changes something repaints it.
TEST_F(QtStationTest, OnlyAWriteThatChangesThePanelRepaintsIt) {
  const Panel ports = panel->Ports();
  const auto schreiben = [&] {
    ports.KommText->SetTextOff("10:00:00 DataKMXtoPLC read All");
    ports.FehlerText->SetTextOff("");
    ports.ShapeKomm->SetFillColor(kGruen);
    ports.CommandLogFile->SetBackColor(kRot);
    ports.CommandLevel->SetCaption("2");
    ports.CommandReset->SetEnabled(true);
  };
  schreiben();
  panel->show();
  RunEvents(50);
  Maler maler(*panel);
  for (int tick = 0; tick < 3; ++tick) {
    schreiben();
    RunEvents(20);
  }
  struct Teil {
    const char* name;
    QWidget* widget;
  };
  const Teil teile[] = {{"komm text", panel->komm_text()}, {"fehler text", panel->fehler_text()},
                        {"lamp", panel->shape_komm()},     {"log file", panel->command_log_file()},
                        {"level", panel->command_level()}, {"reset", panel->command_reset()}};
  for (const Teil& t : teile) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(maler.Malen(t.widget), 0);
    EXPECT_EQ(maler.Stil(t.widget), 0);
  }
  // A change shows: the same counters see it.
  ports.KommText->SetTextOff("10:00:01 DataKMXtoPLC read All");
  ports.ShapeKomm->SetFillColor(kGelb);
  ports.CommandLogFile->SetBackColor(kHellgrau);
  ports.CommandLevel->SetCaption("3");
  RunEvents(50);
  EXPECT_GT(maler.Malen(panel->komm_text()), 0);
  EXPECT_GT(maler.Malen(panel->shape_komm()), 0);
  EXPECT_GT(maler.Stil(panel->command_log_file()), 0);
  EXPECT_GT(maler.Malen(panel->command_level()), 0);
  EXPECT_EQ(panel->komm_text()->text(), "10:00:01 DataKMXtoPLC read All");
  EXPECT_EQ(panel->command_level()->text(), "3");
}

TEST_F(QtStationTest, ClickingTheButtonsReachesTheirHandlers) {
  CreateAndInit();
  EXPECT_EQ(panel->command_level()->text(), "0");

  // Level: 0 -> 1, and written to the settings file.
  QTest::mouseClick(panel->command_level(), Qt::LeftButton);
  EXPECT_EQ(panel->command_level()->text(), "1");
  EXPECT_EQ(control->Instanz().LogfileLevel, 1);

  // Log file: the button loses its red mark and the viewer is started with the log's name.
  panel->Ports().CommandLogFile->SetBackColor(kRot);
  QTest::mouseClick(panel->command_log_file(), Qt::LeftButton);
  EXPECT_EQ(panel->Ports().CommandLogFile->BackColor(), kHellgrau);
  ASSERT_EQ(world->launcher->started.size(), 1u);
  EXPECT_EQ(world->launcher->started[0].back(), control->Instanz().LogfileName);

  // Reset: enabled by the start step (third tick), disabled by its own press, which puts the
  // step machine back to its start.
  control->Timer_Timer();
  control->Timer_Timer();
  ASSERT_TRUE(panel->command_reset()->isEnabled());
  ASSERT_NE(control->Instanz().Schritt, kSchrittStart);
  QTest::mouseClick(panel->command_reset(), Qt::LeftButton);
  EXPECT_FALSE(panel->command_reset()->isEnabled());
  EXPECT_EQ(control->Instanz().Schritt, kSchrittStart);
}

TEST_F(QtStationTest, TheTimerComesBackOneIntervalAfterTheEndOfATick) {
  CreateAndInit();
  ASSERT_TRUE(panel->timer()->isActive()) << "Init's first tick enables the timer";

  // Each tick lets waiting events run (panel refresh); there the tick is slowed down and
  // the timer's state noted.
  struct Beobachtung {
    bool aktiv_im_tick;
    qint64 im_tick_ms;
  };
  std::vector<Beobachtung> im_tick;
  std::vector<qint64> tick_ende;
  QElapsedTimer uhr;
  uhr.start();
  int letzter_tick = -1;
  world->pump->on_turn = [&](int) {
    // Note each tick once: the first turn after a tick has ended.
    if (letzter_tick == static_cast<int>(tick_ende.size())) return;
    letzter_tick = static_cast<int>(tick_ende.size());
    im_tick.push_back({panel->timer()->isActive(), uhr.elapsed()});
    QThread::msleep(400);
  };
  // Connected after the panel's own connection, so it runs when Timer_Timer has returned.
  QObject::connect(panel->timer(), &QTimer::timeout, panel.get(),
                   [&] { tick_ende.push_back(uhr.elapsed()); });
  while (tick_ende.size() < 2 && uhr.elapsed() < 6000) RunEvents(50);
  world->pump->on_turn = nullptr;

  ASSERT_EQ(tick_ende.size(), 2u);
  ASSERT_GE(im_tick.size(), 2u);
  for (const Beobachtung& b : im_tick) EXPECT_FALSE(b.aktiv_im_tick);
  EXPECT_TRUE(panel->timer()->isActive());
  // Tick 2 starts a whole interval after tick 1 ended, although tick 1 took 400 ms.
  EXPECT_GE(im_tick[1].im_tick_ms - tick_ende[0], 950);
}

TEST_F(QtStationTest, ALanguageSwitchChangesTheHeadingAtOnceAndTheLinesAtTheNextTick) {
  // Init's tick puts the first countdown line of the start step on the panel; the next tick
  // still counts down, so only the language differs between the two.
  CreateAndInit(1);
  EXPECT_EQ(panel->ueberschrift()->text(), "M7_Quorvel_1 - Left inspection station");
  EXPECT_EQ(panel->komm_beschriftung()->text(), "Communication:");
  const QString komm_englisch = panel->komm_text()->text();
  ASSERT_TRUE(komm_englisch.startsWith("Starting : ")) << komm_englisch.toStdString();

  ASSERT_TRUE(kit->SetLanguage("de"));
  // The captions follow the kit by themselves; the control hears of it through the loop.
  EXPECT_EQ(panel->komm_beschriftung()->text(), "Kommunikation:");
  EXPECT_EQ(panel->fehler_beschriftung()->text(), "Letzter Fehler:");
  EXPECT_EQ(panel->ueberschrift()->text(), "M7_Quorvel_1 - Left inspection station");
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->ueberschrift()->text(), "M7_Quorvel_1 - Linke Prüfstation");
  EXPECT_EQ(panel->komm_text()->text(), komm_englisch);

  control->Timer_Timer();
  EXPECT_TRUE(panel->komm_text()->text().startsWith("Start : "))
      << panel->komm_text()->text().toStdString();
}

// The five labels of the panel, with the port the component writes the three text labels
// through (none for the two captions, which show their key's text by themselves).
struct Beschriftung {
  const char* name;
  KitLabel* (PanelWidget::*label)() const;
  std::shared_ptr<Label> Panel::*port;
};

constexpr Beschriftung kBeschriftungen[] = {
    {"Ueberschrift", &PanelWidget::ueberschrift, &Panel::Überschrift},
    {"KommBeschriftung", &PanelWidget::komm_beschriftung, nullptr},
    {"KommText", &PanelWidget::komm_text, &Panel::KommText},
    {"FehlerBeschriftung", &PanelWidget::fehler_beschriftung, nullptr},
    {"FehlerText", &PanelWidget::fehler_text, &Panel::FehlerText},
};

// Every label shows one line within its width, a cut line shows the start of its text with
// an ellipsis and the whole text as tooltip, and no label lies under a button.
void ExpectEveryLabelFitsBesideTheButtons(const PanelWidget& p, const FileLanguageKit& kit) {
  const Panel ports = p.Ports();
  const QPushButton* knoepfe[] = {p.command_reset(), p.command_log_file(), p.command_level()};
  for (const Beschriftung& b : kBeschriftungen) {
    SCOPED_TRACE(b.name);
    const KitLabel& label = *(p.*b.label)();
    const QString ganz = QString::fromStdString(b.port != nullptr ? (ports.*b.port)->TextOff()
                                                                  : kit.Text(label.key()));
    const QString gezeigt = label.text();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(gezeigt), label.contentsRect().width())
        << gezeigt.toStdString();
    EXPECT_FALSE(gezeigt.contains('\n') || gezeigt.contains('\r')) << gezeigt.toStdString();
    QString eine_zeile = ganz;
    eine_zeile.replace('\r', ' ').replace('\n', ' ').replace('\t', ' ');
    if (gezeigt != eine_zeile) {
      // Cut at the label's width, not short of it.
      EXPECT_GT(label.fontMetrics().horizontalAdvance(gezeigt + QStringLiteral("MM")),
                label.contentsRect().width())
          << gezeigt.toStdString();
      EXPECT_TRUE(gezeigt.endsWith(QChar(0x2026))) << gezeigt.toStdString();
      EXPECT_TRUE(eine_zeile.startsWith(gezeigt.chopped(1))) << gezeigt.toStdString();
    }
    if (gezeigt != ganz) {
      EXPECT_EQ(label.toolTip(), ganz);
    } else {
      EXPECT_TRUE(label.toolTip().isEmpty()) << label.toolTip().toStdString();
    }
    for (const QPushButton* k : knoepfe) {
      EXPECT_FALSE(label.geometry().intersects(k->geometry()))
          << "under " << k->text().toStdString();
    }
  }
}

// A text of about `laenge` characters made of words, as a long detail text would be.
std::string LangerText(const std::string& anfang, std::size_t laenge) {
  std::string text = anfang;
  for (int k = 1; text.size() < laenge; ++k)
    text += " write of M7_Quorvel_1\\Data_FromPlc refused (" + std::to_string(k) + ")";
  return text.substr(0, laenge);
}

// A line handed to the status lines: the communication line when `nr` is 0, else the error
// line with that number.
struct Zeile {
  const char* name;
  std::string text;
  std::int16_t nr;
};

TEST_F(QtStationTest, EveryLabelShowsWhatFitsItsWidthAndNoneLiesUnderAButton) {
  CreateAndInit(1);
  // A language of long captions, besides the host's two.
  kit->AddLanguage({"xx",
                    "Long captions",
                    {{"@Vantrel.System.1", "Kommunikation mit dem Kommunikationsserver:"},
                     {"@Vantrel.System.2", "Zuletzt gemeldeter Fehler der Station:"}}});
  const Panel ports = panel->Ports();
  InstanzDaten instanz;
  instanz.Welt = &platform;
  instanz.ShapeKomm = ports.ShapeKomm;
  instanz.KommText = ports.KommText;
  instanz.FehlerText = ports.FehlerText;
  const double zeit = (7 * 3600 + 4 * 60 + 11) / 86400.0;  // 07:04:11, as the lines stamp it

  const Zeile zeilen[] = {
      {"starting", "$$$@Vantrel.System.11$$$ : 00:02", 0},
      {"connecting", "$$$@Vantrel.System.12$$$ : 04:58", 0},
      {"testing", "$$$@Vantrel.System.13$$$ : 00:59", 0},
      {"connected", "$$$@Vantrel.System.14$$$", 0},
      {"no connection", "$$$@Vantrel.Status.4$$$", 4},
      {"status unreadable", "$$$@Vantrel.Status.20$$$", 20},
      {"status 0", "$$$@Vantrel.Status.50$$$", 50},
      {"status 2", "$$$@Vantrel.Status.52$$$", 52},
      {"status 3", "$$$@Vantrel.Status.53$$$", 53},
      {"status 4", "$$$@Vantrel.Status.54$$$", 54},
      {"transfer", "$$$@VantRel.Status.5$$$ DataKMXtoPLC write M7_Quorvel_1\\Data_ToPlc", 5},
      {"error text of 420 characters", LangerText("$$$@VantRel.Status.5$$$", 420), 5},
      {"error text with line breaks", "$$$@VantRel.Status.5$$$ first\nsecond\r\nthird", 5},
      {"long communication line", LangerText("DataKMXtoPLC", 300), 0},
  };
  const std::string ueberschrift_90 = LangerText("M7_Quorvel_1 -", 90);
  ASSERT_EQ(ueberschrift_90.size(), 90u);
  ASSERT_EQ(zeilen[11].text.size(), 420u);

  for (const char* sprache : {"en", "de", "xx"}) {
    SCOPED_TRACE(sprache);
    ASSERT_TRUE(kit->SetLanguage(sprache));
    QCoreApplication::processEvents();
    ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
    for (const Zeile& z : zeilen) {
      SCOPED_TRACE(z.name);
      if (z.nr == 0) {
        Ox_Modul::SetzeKommZeile(z.text, zeit, -1, kFalsch, instanz, "Quorvel.Test", kit.get());
      } else {
        Ox_Modul::SetzeFehlerZeile(z.text, zeit, z.nr, -1, kFalsch, instanz, "Quorvel.Test",
                                   kit.get());
      }
      Ox_Modul::Anzeigen(instanz, "Quorvel.Test");
      ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
    }
    ports.Überschrift->SetText(ueberschrift_90);
    ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
  }

  // A label cuts its text again when it gets narrower on screen.
  panel->show();
  panel->fehler_text()->resize(120, panel->fehler_text()->height());
  ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);

  // A panel made while the long captions are current cuts them at its labels' widths.
  PanelWidget neu(kit);
  ExpectEveryLabelFitsBesideTheButtons(neu, *kit);
}

TEST_F(QtStationTest, TheControlsHeightIsThePanelsInTwips) {
  CreateAndInit();
  EXPECT_EQ(control->AbsoluteHoehe(), 1140);
}

}  // namespace
}  // namespace quorvel::qt
