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

struct Part {
  const char* name;
  QWidget* (*widget)(const PanelWidget&);
  design::Rechteck rect;
};

// The heading and the two line labels end 60 twips before the buttons beside them, so that
// no text lies under a button; every other part keeps the design's rectangle.
constexpr design::Rechteck kHeadingBesideReset{45, 45, 9870, 390};
constexpr design::Rechteck kCommTextBesideLogFile{3465, 435, 6450, 330};
constexpr design::Rechteck kErrorTextBesideLogFile{3465, 765, 6450, 330};

TEST(PanelWidgetLayout, EveryPartSitsWhereTheDesignPutsItAt96Dpi) {
  TestApp();
  PanelWidget panel(nullptr);
  ASSERT_EQ(panel.logicalDpiX(), 96) << "the offscreen screen is expected at 96 dpi";
  ASSERT_EQ(panel.logicalDpiY(), 96);

  const Part parts[] = {
      {"Ueberschrift", [](const PanelWidget& p) -> QWidget* { return p.heading(); },
       kHeadingBesideReset},
      {"CommandReset", [](const PanelWidget& p) -> QWidget* { return p.command_reset(); },
       design::kCommandReset},
      {"KommBeschriftung", [](const PanelWidget& p) -> QWidget* { return p.comm_caption(); },
       design::kKommBeschriftung},
      {"KommText", [](const PanelWidget& p) -> QWidget* { return p.comm_text(); },
       kCommTextBesideLogFile},
      {"ShapeKomm", [](const PanelWidget& p) -> QWidget* { return p.shape_komm(); },
       design::kShapeKomm},
      {"FehlerBeschriftung", [](const PanelWidget& p) -> QWidget* { return p.error_caption(); },
       design::kFehlerBeschriftung},
      {"FehlerText", [](const PanelWidget& p) -> QWidget* { return p.error_text(); },
       kErrorTextBesideLogFile},
      {"CommandLogFile", [](const PanelWidget& p) -> QWidget* { return p.command_log_file(); },
       design::kCommandLogFile},
      {"CommandLevel", [](const PanelWidget& p) -> QWidget* { return p.command_level(); },
       design::kCommandLevel},
  };
  for (const Part& t : parts) {
    SCOPED_TRACE(t.name);
    const QRect g = t.widget(panel)->geometry();
    EXPECT_NEAR(g.x(), t.rect.links / 15.0, 1.0);
    EXPECT_NEAR(g.y(), t.rect.oben / 15.0, 1.0);
    EXPECT_NEAR(g.width(), t.rect.breite / 15.0, 1.0);
    EXPECT_NEAR(g.height(), t.rect.hoehe / 15.0, 1.0);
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
  EXPECT_TRUE(panel.heading()->text().isEmpty());
  EXPECT_TRUE(panel.heading()->font().bold());
  EXPECT_DOUBLE_EQ(panel.heading()->font().pointSizeF(), 14.25);
  EXPECT_DOUBLE_EQ(panel.comm_text()->font().pointSizeF(), 9.75);
}

// The colour on screen at the middle of a widget of the panel.
QColor ColourAt(PanelWidget& panel, QWidget* part) {
  const QImage snapshot = panel.grab().toImage();
  return snapshot.pixelColor(part->geometry().center());
}

struct LampCase {
  const char* name;
  std::int16_t state;
  QColor colour;
};

TEST_F(QtStationTest, TheLampShowsTheColourOfTheCommunicationState) {
  PanelWidget& p = *panel;
  const Panel ports = p.Ports();
  InstanzDaten instance;
  instance.Welt = &platform;
  instance.ShapeKomm = ports.ShapeKomm;
  instance.KommText = ports.KommText;
  instance.FehlerText = ports.FehlerText;
  const LampCase cases[] = {
      {"start", kZustandStart, QColor(0, 0, 0)},
      {"connected", kZustandVerbunden, QColor(0, 0x80, 0)},
      {"waiting", kZustandWarten, QColor(0xFF, 0xFF, 0)},
      {"set-up failed", kZustandAufbauFehler, QColor(0xC0, 0, 0)},
      {"bad status", kZustandStatusSchlecht, QColor(0xC0, 0, 0)},
      {"data error", kZustandDatenFehler, QColor(0xC0, 0, 0)},
      {"back to start", kZustandStart, QColor(0, 0, 0)},
  };
  for (const LampCase& f : cases) {
    SCOPED_TRACE(f.name);
    instance.Zustand = f.state;
    Ox_Modul::Anzeigen(instance, "Quorvel.Test");
    EXPECT_EQ(ColourAt(p, p.shape_komm()), f.colour);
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
class Painter : public QObject {
 public:
  explicit Painter(PanelWidget& panel) {
    for (QWidget* part : panel.findChildren<QWidget*>()) part->installEventFilter(this);
  }
  int Paint(QObject* part) const { return paint_.value(part); }
  int Style(QObject* part) const { return style_.value(part); }
  void Forget() {
    paint_.clear();
    style_.clear();
  }

 protected:
  bool eventFilter(QObject* part, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paint_[part];
    if (event->type() == QEvent::StyleChange) ++style_[part];
    return false;
  }

 private:
  QHash<QObject*, int> paint_, style_;
};

// The component writes the same texts, colours and captions tick after tick: a write that
// changes nothing on screen reaches no widget, a write that changes something repaints it.
TEST_F(QtStationTest, OnlyAWriteThatChangesThePanelRepaintsIt) {
  const Panel ports = panel->Ports();
  const auto write = [&] {
    ports.KommText->SetTextOff("10:00:00 DataKMXtoPLC read All");
    ports.FehlerText->SetTextOff("");
    ports.ShapeKomm->SetFillColor(kGruen);
    ports.CommandLogFile->SetBackColor(kRot);
    ports.CommandLevel->SetCaption("2");
    ports.CommandReset->SetEnabled(true);
  };
  write();
  panel->show();
  RunEvents(50);
  Painter painter(*panel);
  for (int tick = 0; tick < 3; ++tick) {
    write();
    RunEvents(20);
  }
  struct Part {
    const char* name;
    QWidget* widget;
  };
  const Part parts[] = {{"komm text", panel->comm_text()}, {"fehler text", panel->error_text()},
                        {"lamp", panel->shape_komm()},     {"log file", panel->command_log_file()},
                        {"level", panel->command_level()}, {"reset", panel->command_reset()}};
  for (const Part& t : parts) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(painter.Paint(t.widget), 0);
    EXPECT_EQ(painter.Style(t.widget), 0);
  }
  // A change shows: the same counters see it.
  ports.KommText->SetTextOff("10:00:01 DataKMXtoPLC read All");
  ports.ShapeKomm->SetFillColor(kGelb);
  ports.CommandLogFile->SetBackColor(kHellgrau);
  ports.CommandLevel->SetCaption("3");
  RunEvents(50);
  EXPECT_GT(painter.Paint(panel->comm_text()), 0);
  EXPECT_GT(painter.Paint(panel->shape_komm()), 0);
  EXPECT_GT(painter.Style(panel->command_log_file()), 0);
  EXPECT_GT(painter.Paint(panel->command_level()), 0);
  EXPECT_EQ(panel->comm_text()->text(), "10:00:01 DataKMXtoPLC read All");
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
  struct Observation {
    bool active_in_tick;
    qint64 in_tick_ms;
  };
  std::vector<Observation> in_tick;
  std::vector<qint64> tick_end;
  QElapsedTimer clock;
  clock.start();
  int last_tick = -1;
  world->pump->on_turn = [&](int) {
    // Note each tick once: the first turn after a tick has ended.
    if (last_tick == static_cast<int>(tick_end.size())) return;
    last_tick = static_cast<int>(tick_end.size());
    in_tick.push_back({panel->timer()->isActive(), clock.elapsed()});
    QThread::msleep(400);
  };
  // Connected after the panel's own connection, so it runs when Timer_Timer has returned.
  QObject::connect(panel->timer(), &QTimer::timeout, panel.get(),
                   [&] { tick_end.push_back(clock.elapsed()); });
  while (tick_end.size() < 2 && clock.elapsed() < 6000) RunEvents(50);
  world->pump->on_turn = nullptr;

  ASSERT_EQ(tick_end.size(), 2u);
  ASSERT_GE(in_tick.size(), 2u);
  for (const Observation& b : in_tick) EXPECT_FALSE(b.active_in_tick);
  EXPECT_TRUE(panel->timer()->isActive());
  // Tick 2 starts a whole interval after tick 1 ended, although tick 1 took 400 ms.
  EXPECT_GE(in_tick[1].in_tick_ms - tick_end[0], 950);
}

TEST_F(QtStationTest, ALanguageSwitchChangesTheHeadingAtOnceAndTheLinesAtTheNextTick) {
  // Init's tick puts the first countdown line of the start step on the panel; the next tick
  // still counts down, so only the language differs between the two.
  CreateAndInit(1);
  EXPECT_EQ(panel->heading()->text(), "M7_Quorvel_1 - Left inspection station");
  EXPECT_EQ(panel->comm_caption()->text(), "Communication:");
  const QString comm_english = panel->comm_text()->text();
  ASSERT_TRUE(comm_english.startsWith("Starting : ")) << comm_english.toStdString();

  ASSERT_TRUE(kit->SetLanguage("de"));
  // The captions follow the kit by themselves; the control hears of it through the loop.
  EXPECT_EQ(panel->comm_caption()->text(), "Kommunikation:");
  EXPECT_EQ(panel->error_caption()->text(), "Letzter Fehler:");
  EXPECT_EQ(panel->heading()->text(), "M7_Quorvel_1 - Left inspection station");
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->heading()->text(), "M7_Quorvel_1 - Linke Prüfstation");
  EXPECT_EQ(panel->comm_text()->text(), comm_english);

  control->Timer_Timer();
  EXPECT_TRUE(panel->comm_text()->text().startsWith("Start : "))
      << panel->comm_text()->text().toStdString();
}

// The five labels of the panel, with the port the component writes the three text labels
// through (none for the two captions, which show their key's text by themselves).
struct Caption {
  const char* name;
  KitLabel* (PanelWidget::*label)() const;
  std::shared_ptr<Label> Panel::*port;
};

constexpr Caption kCaptions[] = {
    {"Ueberschrift", &PanelWidget::heading, &Panel::Überschrift},
    {"KommBeschriftung", &PanelWidget::comm_caption, nullptr},
    {"KommText", &PanelWidget::comm_text, &Panel::KommText},
    {"FehlerBeschriftung", &PanelWidget::error_caption, nullptr},
    {"FehlerText", &PanelWidget::error_text, &Panel::FehlerText},
};

// Every label shows one line within its width, a cut line shows the start of its text with
// an ellipsis and the whole text as tooltip, and no label lies under a button.
void ExpectEveryLabelFitsBesideTheButtons(const PanelWidget& p, const FileLanguageKit& kit) {
  const Panel ports = p.Ports();
  const QPushButton* buttons[] = {p.command_reset(), p.command_log_file(), p.command_level()};
  for (const Caption& b : kCaptions) {
    SCOPED_TRACE(b.name);
    const KitLabel& label = *(p.*b.label)();
    const QString whole = QString::fromStdString(b.port != nullptr ? (ports.*b.port)->TextOff()
                                                                   : kit.Text(label.key()));
    const QString shown = label.text();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width())
        << shown.toStdString();
    EXPECT_FALSE(shown.contains('\n') || shown.contains('\r')) << shown.toStdString();
    QString one_line = whole;
    one_line.replace('\r', ' ').replace('\n', ' ').replace('\t', ' ');
    if (shown != one_line) {
      // Cut at the label's width, not short of it.
      EXPECT_GT(label.fontMetrics().horizontalAdvance(shown + QStringLiteral("MM")),
                label.contentsRect().width())
          << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(one_line.startsWith(shown.chopped(1))) << shown.toStdString();
    }
    if (shown != whole) {
      EXPECT_EQ(label.toolTip(), whole);
    } else {
      EXPECT_TRUE(label.toolTip().isEmpty()) << label.toolTip().toStdString();
    }
    for (const QPushButton* k : buttons) {
      EXPECT_FALSE(label.geometry().intersects(k->geometry()))
          << "under " << k->text().toStdString();
    }
  }
}

// A text of about `length` characters made of words, as a long detail text would be.
std::string LongText(const std::string& start, std::size_t length) {
  std::string text = start;
  for (int k = 1; text.size() < length; ++k)
    text += " write of M7_Quorvel_1\\Data_FromPlc refused (" + std::to_string(k) + ")";
  return text.substr(0, length);
}

// A line handed to the status lines: the communication line when `no` is 0, else the error
// line with that number.
struct Row {
  const char* name;
  std::string text;
  std::int16_t no;
};

TEST_F(QtStationTest, EveryLabelShowsWhatFitsItsWidthAndNoneLiesUnderAButton) {
  CreateAndInit(1);
  // A language of long captions, besides the host's two.
  kit->AddLanguage({"xx",
                    "Long captions",
                    {{"@Vantrel.System.1", "Kommunikation mit dem Kommunikationsserver:"},
                     {"@Vantrel.System.2", "Zuletzt gemeldeter Fehler der Station:"}}});
  const Panel ports = panel->Ports();
  InstanzDaten instance;
  instance.Welt = &platform;
  instance.ShapeKomm = ports.ShapeKomm;
  instance.KommText = ports.KommText;
  instance.FehlerText = ports.FehlerText;
  const double time_point = (7 * 3600 + 4 * 60 + 11) / 86400.0;  // 07:04:11, as the lines stamp it

  const Row lines[] = {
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
      {"error text of 420 characters", LongText("$$$@VantRel.Status.5$$$", 420), 5},
      {"error text with line breaks", "$$$@VantRel.Status.5$$$ first\nsecond\r\nthird", 5},
      {"long communication line", LongText("DataKMXtoPLC", 300), 0},
  };
  const std::string heading_90 = LongText("M7_Quorvel_1 -", 90);
  ASSERT_EQ(heading_90.size(), 90u);
  ASSERT_EQ(lines[11].text.size(), 420u);

  for (const char* language : {"en", "de", "xx"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(kit->SetLanguage(language));
    QCoreApplication::processEvents();
    ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
    for (const Row& z : lines) {
      SCOPED_TRACE(z.name);
      if (z.no == 0) {
        Ox_Modul::SetzeKommZeile(z.text, time_point, -1, kFalsch, instance, "Quorvel.Test",
                                 kit.get());
      } else {
        Ox_Modul::SetzeFehlerZeile(z.text, time_point, z.no, -1, kFalsch, instance, "Quorvel.Test",
                                   kit.get());
      }
      Ox_Modul::Anzeigen(instance, "Quorvel.Test");
      ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
    }
    ports.Überschrift->SetText(heading_90);
    ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);
  }

  // A label cuts its text again when it gets narrower on screen.
  panel->show();
  panel->error_text()->resize(120, panel->error_text()->height());
  ExpectEveryLabelFitsBesideTheButtons(*panel, *kit);

  // A panel made while the long captions are current cuts them at its labels' widths.
  PanelWidget fresh(kit);
  ExpectEveryLabelFitsBesideTheButtons(fresh, *kit);
}

TEST_F(QtStationTest, TheControlsHeightIsThePanelsInTwips) {
  CreateAndInit();
  EXPECT_EQ(control->AbsoluteHoehe(), 1140);
}

}  // namespace
}  // namespace quorvel::qt
