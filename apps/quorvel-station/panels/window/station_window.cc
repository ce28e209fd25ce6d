/*
 * Lays out a scrolling stack of panels above a status area, with a language box and a fault menu
 * around them. The host pushes reports, controller links and the server session in; the last links
 * and session are kept, so that their text is rebuilt from both, and only when one of them
 * changed. The translated labels and menu entries are created empty and filled by one relabelling
 * step, after the build and on each language change, so a new text of that kind belongs there too.
 * Faults run both ways between the menu and the simulation, which holds their state.
 */
#include "panels/window/station_window.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "control/namen.h"
#include "file_language_kit.h"
#include "panel_widget.h"
#include "sim/sim_driver.h"

namespace quorvel::station {

namespace {
// The window opens with room for this many panels; more scroll.
constexpr int kPanelsInView = 4;
}  // namespace

// The kit must not be null, and the driver is kept by reference, so it has to outlive the window's
// use of it. The translation is installed last because Relabel writes to widgets that the two
// Build methods make.
StationWindow::StationWindow(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver,
                             QWidget* parent)
    : QMainWindow(parent), kit_(std::move(kit)), driver_(driver) {
  setWindowTitle(QStringLiteral("quorvel-station"));
  auto* middle = new QWidget(this);
  auto* column = new QVBoxLayout(middle);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);
  // The panels in a scrolling list: Qt paints only the part of it in view.
  list_ = new QScrollArea(middle);
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  auto* panels = new QWidget(list_);
  stack_ = new QVBoxLayout(panels);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(2);
  // Keeps the inner widget's size limits in step with its layout as panels come and go. The scroll
  // area may resize that widget, and without the minimum it could squeeze the panels instead of
  // scrolling.
  stack_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  list_->setWidget(panels);
  column->addWidget(list_, 1);
  links_ = new QLabel(middle);
  links_->setObjectName(QStringLiteral("controllers"));
  links_->setTextFormat(Qt::PlainText);
  links_->hide();
  column->addWidget(links_);
  title_ = new QLabel(middle);
  column->addWidget(title_);
  messages_ = new QPlainTextEdit(middle);
  messages_->setReadOnly(true);
  // Beyond 500 lines the oldest reports drop out, so a long run does not grow the window's memory.
  messages_->setMaximumBlockCount(500);
  messages_->setLineWrapMode(QPlainTextEdit::NoWrap);
  messages_->setFixedHeight(72);
  column->addWidget(messages_);
  setCentralWidget(middle);
  BuildLanguageSelector();
  BuildMenu();
  InstallTranslation(kit_->CurrentCode());
}

// The application holds only a pointer to translator_, which is a member and goes with the window.
StationWindow::~StationWindow() { QCoreApplication::removeTranslator(&translator_); }

// The panel is owned by the list's inner widget, through its parent; the caller gets a plain
// pointer. Its width and height are read before it is shown, so the panel must have its size from
// its constructor.
qt::PanelWidget* StationWindow::AddPanel() {
  auto* panel = new qt::PanelWidget(kit_, list_->widget());
  stack_->addWidget(panel);
  // Wide enough for a panel without a horizontal scroll bar, and as high as the first few.
  const int width = panel->width() + list_->verticalScrollBar()->sizeHint().width();
  list_->setMinimumWidth(width);
  // The 2 is the stack's spacing. With panels 200 high, one panel asks for 202, four for 808, and
  // a fifth still for 808.
  const int height = std::min(stack_->count(), kPanelsInView) * (panel->height() + 2);
  // The minimum only grows: adding a panel after others were removed does not lower it.
  list_->setMinimumHeight(std::max(list_->minimumHeight(), height));
  return panel;
}

void StationWindow::ShowReport(const QString& line) { messages_->appendPlainText(line); }

namespace {
// Up to this many stations get a line each; with more, only those down do.
constexpr std::size_t kLinkLines = 8;
}  // namespace

// Called about once a second, mostly with nothing new, so an equal list returns before the label
// is touched. Order counts: the same links in another order are a change. The copy kept here also
// lets ShowServer redraw the controllers' lines.
void StationWindow::ShowControllers(const std::vector<ControllerLink>& links) {
  const auto same = [](const ControllerLink& a, const ControllerLink& b) {
    return a.station == b.station && a.plc == b.plc && a.up == b.up && a.since == b.since;
  };
  if (links.size() == last_links_.size() &&
      std::equal(links.begin(), links.end(), last_links_.begin(), same)) {
    return;
  }
  last_links_ = links;
  ShowLinks();
}

// Works as ShowControllers does: every field is compared, so a new field of ServerSession that is
// to be shown must be added to the test as well.
void StationWindow::ShowServer(const ServerSession& session) {
  const ServerSession& l = last_session_;
  if (session.broker == l.broker && session.connected == l.connected && session.since == l.since &&
      session.last_error == l.last_error) {
    return;
  }
  last_session_ = session;
  ShowLinks();
}

void StationWindow::ShowLinks() {
  const std::vector<ControllerLink>& links = last_links_;
  // Takes Unix seconds, fractions included, and gives local time: 1.5 becomes 1500 ms.
  const auto time = [](double since) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(since * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
  };
  QStringList lines;
  const ServerSession& session = last_session_;
  if (!session.broker.empty()) {
    const QString broker = QString::fromStdString(session.broker);
    // Tested before `connected`, whose default is true: a session not looked at yet would
    // otherwise show as connected since the epoch.
    if (session.since <= 0) {
      lines << tr("Server %1 connecting").arg(broker);
    } else if (session.connected) {
      lines << tr("Server %1 connected since %2").arg(broker, time(session.since));
    } else if (session.last_error.empty()) {
      lines << tr("Server %1 NOT CONNECTED since %2").arg(broker, time(session.since));
    } else {
      // The three values go into one arg() call, which replaces them together. With chained calls
      // a "%1" inside the error text would be taken for a place to fill.
      lines << tr("Server %1 NOT CONNECTED since %2: %3")
                   .arg(broker, time(session.since), QString::fromStdString(session.last_error));
    }
  }
  // Stations on the simulated controller have an empty plc and count in neither number.
  std::size_t with_plc = 0, up = 0;
  for (const ControllerLink& l : links) {
    if (l.plc.empty()) continue;
    ++with_plc;
    up += l.up ? 1 : 0;
  }
  // Eight controllers get eight lines. With 20, of which one is down, there is one DOWN line and
  // then "19 of 20 controllers up".
  const bool every = with_plc <= kLinkLines;
  for (const ControllerLink& l : links) {
    // In the short form a link that is not up but has no time yet still gets its line, as
    // connecting.
    if (l.plc.empty() || (!every && l.up)) continue;
    const QString station = QString::fromStdString(l.station);
    const QString plc = QString::fromStdString(l.plc);
    if (l.since <= 0) {
      lines << tr("%1: controller %2 connecting").arg(station, plc);
    } else if (l.up) {
      lines << tr("%1: controller %2 up since %3").arg(station, plc, time(l.since));
    } else {
      lines << tr("%1: controller %2 DOWN since %3").arg(station, plc, time(l.since));
    }
  }
  if (!every) lines << tr("%1 of %2 controllers up").arg(up).arg(with_plc);
  links_->setText(lines.join(QLatin1Char('\n')));
  links_->setVisible(with_plc > 0 || !session.broker.empty());
}

// Qt sends LanguageChange when a translator is installed or removed; the base class handles the
// event first.
void StationWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) Relabel();
}

void StationWindow::InstallTranslation(const std::string& code) {
  // The one translator object is used for every language, so it is taken out before load()
  // replaces its contents.
  QCoreApplication::removeTranslator(&translator_);
  if (translator_.load(QStringLiteral("quorvel-station_") + QString::fromStdString(code),
                       QStringLiteral(":/i18n"))) {
    QCoreApplication::installTranslator(&translator_);
  }
  // Without a translation for the code the source texts (English) stand; removing one sends
  // no LanguageChange when none was installed, so the texts are set here as well.
  Relabel();
}

void StationWindow::Relabel() {
  if (menu_ == nullptr) return;  // still being built
  title_->setText(tr("Error reports"));
  messages_->setPlaceholderText(tr("(none)"));
  toolbar_->setWindowTitle(tr("Language"));
  language_label_->setText(tr(" Language: "));
  menu_->setTitle(tr("&Simulation"));
  // The stored names are the English source texts, looked up afresh each time. Storing the
  // translated text instead would leave nothing to translate from at the next change.
  for (const auto& [action, text] : fault_actions_) action->setText(tr(text));
  heal_->setText(tr("&Heal all"));
  end_->setText(tr("&Quit"));
}

void StationWindow::BuildLanguageSelector() {
  toolbar_ = addToolBar(QString());
  toolbar_->setMovable(false);
  language_label_ = new QLabel(toolbar_);
  toolbar_->addWidget(language_label_);
  languages_box_ = new QComboBox(toolbar_);
  for (const auto& s : kit_->Languages()) {
    languages_box_->addItem(QString::fromStdString(s.name), QString::fromStdString(s.code));
  }
  // Set before the signal is connected, so that showing the current language does not set it
  // again. A code that is not in the list gives index -1, an empty selection.
  languages_box_->setCurrentIndex(
      languages_box_->findData(QString::fromStdString(kit_->CurrentCode())));
  toolbar_->addWidget(languages_box_);
  connect(languages_box_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0) return;
    const std::string code = languages_box_->itemData(i).toString().toStdString();
    // The window's own texts change only once the kit has accepted the language, so the two stay
    // together.
    if (kit_->SetLanguage(code)) InstallTranslation(code);
  });
}

void StationWindow::BuildMenu() {
  menu_ = menuBar()->addMenu(QString());
  struct FaultAction {
    FaultKind kind;
    const char* name;
    Qt::Key key;
  };
  // QT_TR_NOOP only marks the texts for translation; the lookup is Relabel's tr().
  const FaultAction kinds[] = {
      {FaultKind::Outage, QT_TR_NOOP("Server &outage"), Qt::Key_F5},
      {FaultKind::Status52, QT_TR_NOOP("Bad server &status 52"), Qt::Key_F6},
      {FaultKind::ControllerWrite, QT_TR_NOOP("Controller &write fault"), Qt::Key_F7},
      {FaultKind::ServerWrite, QT_TR_NOOP("Server write fault (&results)"), Qt::Key_F8}};
  // Read once, here. The entries address a station by its position in this list, which the lambdas
  // below capture as i.
  const auto& stations = driver_.stations();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string name = NamenDerStation(stations[i].mb, stations[i].number).InstanzName;
    QMenu* below = menu_->addMenu(QString::fromStdString(name));
    for (const FaultAction& a : kinds) {
      QAction* action = below->addAction(QString());
      fault_actions_.emplace_back(action, a.name);
      action->setCheckable(true);
      // F5 to F8 for the first station, with Shift for the second.
      if (i == 0) action->setShortcut(QKeySequence(a.key));
      if (i == 1) action->setShortcut(QKeySequence(Qt::SHIFT | a.key));
      connect(action, &QAction::toggled, this,
              [this, i, kind = a.kind](bool on) { driver_.SetFault(i, kind, on); });
      // The way back, for faults changed elsewhere than by this entry. The blocker keeps
      // setChecked from emitting toggled, which would call SetFault again. With the action as
      // context the connection ends when the action does.
      connect(&driver_, &SimDriver::FaultsChanged, action, [this, action, i, kind = a.kind] {
        const QSignalBlocker block(action);
        action->setChecked(driver_.Fault(i, kind));
      });
    }
  }
  menu_->addSeparator();
  heal_ = menu_->addAction(QString());
  heal_->setShortcut(QKeySequence(Qt::Key_F9));
  // The check marks are not cleared here; they follow the driver's FaultsChanged.
  connect(heal_, &QAction::triggered, this, [this] { driver_.HealAll(); });
  menu_->addSeparator();
  end_ = menu_->addAction(QString());
  end_->setShortcut(QKeySequence::Quit);
  connect(end_, &QAction::triggered, this, &QWidget::close);
}

}  // namespace quorvel::station
