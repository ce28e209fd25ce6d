/*
 * Builds the host window from a scrolling stack of panels, a language selector, a menu of
 * simulated faults and an area for error reports. The builders create labels and actions without
 * text; Beschrifte fills in the translatable texts, so a language change runs the same code as the
 * start. A choice in the selector goes to the kit first and then to Uebersetze, which swaps the
 * translator. Fault entries and the driver follow each other through signals in both directions.
 */
#include "station_window.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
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
#include "sim_driver.h"

namespace quorvel::station {

namespace {
// The window opens with room for this many panels; more scroll.
constexpr int kPanelsImBlick = 4;
}  // namespace

// The menu's handlers call the driver through the reference kept here, so it has to outlive the
// window.
StationWindow::StationWindow(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver,
                             QWidget* parent)
    : QMainWindow(parent), kit_(std::move(kit)), driver_(driver) {
  setWindowTitle(QStringLiteral("quorvel-station"));
  auto* mitte = new QWidget(this);
  auto* spalte = new QVBoxLayout(mitte);
  spalte->setContentsMargins(4, 4, 4, 4);
  spalte->setSpacing(4);
  // The panels in a scrolling list: Qt paints only the part of it in view.
  liste_ = new QScrollArea(mitte);
  liste_->setWidgetResizable(true);
  liste_->setFrameShape(QFrame::NoFrame);
  auto* panels = new QWidget(liste_);
  stapel_ = new QVBoxLayout(panels);
  stapel_->setContentsMargins(0, 0, 0, 0);
  stapel_->setSpacing(2);
  // Holds the container between the layout's minimum and maximum size, so panels that do not fit
  // make the list scroll instead of being squeezed.
  stapel_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  liste_->setWidget(panels);
  spalte->addWidget(liste_, 1);
  titel_ = new QLabel(mitte);
  spalte->addWidget(titel_);
  meldungen_ = new QPlainTextEdit(mitte);
  meldungen_->setReadOnly(true);
  meldungen_->setMaximumBlockCount(500);
  meldungen_->setLineWrapMode(QPlainTextEdit::NoWrap);
  meldungen_->setFixedHeight(72);
  spalte->addWidget(meldungen_);
  setCentralWidget(mitte);
  // Both builders run before Uebersetze, which ends in Beschrifte. The menu comes last because
  // Beschrifte takes a set menue_ as the sign that the toolbar's widgets exist too.
  BaueSprachwahl();
  BaueMenue();
  Uebersetze(kit_->CurrentCode());
}

// The translator is a member, so the application has to let go of it before it is destroyed.
StationWindow::~StationWindow() { QCoreApplication::removeTranslator(&uebersetzung_); }

qt::PanelWidget* StationWindow::AddPanel() {
  auto* panel = new qt::PanelWidget(kit_, liste_->widget());
  stapel_->addWidget(panel);
  // Wide enough for a panel without a horizontal scroll bar, and as high as the first few.
  const int breite = panel->width() + liste_->verticalScrollBar()->sizeHint().width();
  liste_->setMinimumWidth(breite);
  // The 2 is the stack's spacing. With panels 100 high the minimum grows from 102 over 204 and 306
  // to 408 and stays there from the fifth panel on; the max below keeps it from shrinking.
  const int hoehe = std::min(stapel_->count(), kPanelsImBlick) * (panel->height() + 2);
  liste_->setMinimumHeight(std::max(liste_->minimumHeight(), hoehe));
  return panel;
}

void StationWindow::ShowReport(const QString& zeile) { meldungen_->appendPlainText(zeile); }

void StationWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) Beschrifte();
}

void StationWindow::Uebersetze(const std::string& code) {
  // One translator object serves every language, so it is taken out before load replaces its
  // contents.
  QCoreApplication::removeTranslator(&uebersetzung_);
  if (uebersetzung_.load(QStringLiteral("quorvel-station_") + QString::fromStdString(code),
                         QStringLiteral(":/i18n"))) {
    QCoreApplication::installTranslator(&uebersetzung_);
  }
  // Without a translation for the code the source texts (English) stand; removing one sends
  // no LanguageChange when none was installed, so the texts are set here as well.
  Beschrifte();
}

void StationWindow::Beschrifte() {
  if (menue_ == nullptr) return;  // still being built
  titel_->setText(tr("Error reports"));
  meldungen_->setPlaceholderText(tr("(none)"));
  leiste_->setWindowTitle(tr("Language"));
  sprache_->setText(tr(" Language: "));
  menue_->setTitle(tr("&Simulation"));
  // stoerungen_ keeps the source text because tr needs it as the key at each change of language.
  for (const auto& [aktion, text] : stoerungen_) aktion->setText(tr(text));
  heilen_->setText(tr("&Heal all"));
  ende_->setText(tr("&Quit"));
}

void StationWindow::BaueSprachwahl() {
  leiste_ = addToolBar(QString());
  leiste_->setMovable(false);
  sprache_ = new QLabel(leiste_);
  leiste_->addWidget(sprache_);
  sprachen_ = new QComboBox(leiste_);
  for (const auto& s : kit_->Languages()) {
    sprachen_->addItem(QString::fromStdString(s.name), QString::fromStdString(s.code));
  }
  // Set before the connect below, so that showing the start language does not count as a choice
  // and call SetLanguage.
  sprachen_->setCurrentIndex(sprachen_->findData(QString::fromStdString(kit_->CurrentCode())));
  leiste_->addWidget(sprachen_);
  connect(sprachen_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0) return;
    const std::string code = sprachen_->itemData(i).toString().toStdString();
    if (kit_->SetLanguage(code)) Uebersetze(code);
  });
}

void StationWindow::BaueMenue() {
  menue_ = menuBar()->addMenu(QString());
  // The name points to a string literal, so the pointers copied into stoerungen_ stay valid after
  // the local array is gone.
  struct Art {
    Stoerung art;
    const char* name;
    Qt::Key taste;
  };
  const Art arten[] = {
      {Stoerung::Ausfall, QT_TR_NOOP("Server &outage"), Qt::Key_F5},
      {Stoerung::Status52, QT_TR_NOOP("Bad server &status 52"), Qt::Key_F6},
      {Stoerung::Schreibfehler, QT_TR_NOOP("Controller &write fault"), Qt::Key_F7},
      {Stoerung::ServerSchreibfehler, QT_TR_NOOP("Server write fault (&results)"), Qt::Key_F8}};
  const auto& stations = driver_.stations();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string name = NamenDerStation(stations[i].mb, stations[i].nummer).InstanzName;
    QMenu* unter = menue_->addMenu(QString::fromStdString(name));
    for (const Art& a : arten) {
      QAction* aktion = unter->addAction(QString());
      stoerungen_.emplace_back(aktion, a.name);
      aktion->setCheckable(true);
      // F5 to F8 for the first station, with Shift for the second.
      if (i == 0) aktion->setShortcut(QKeySequence(a.taste));
      if (i == 1) aktion->setShortcut(QKeySequence(Qt::SHIFT | a.taste));
      connect(aktion, &QAction::toggled, this,
              [this, i, art = a.art](bool an) { driver_.SetFault(i, art, an); });
      // Reads the check mark back from the driver when its faults change. Without the blocker,
      // setChecked would emit toggled and call SetFault again.
      connect(&driver_, &SimDriver::FaultsChanged, aktion, [this, aktion, i, art = a.art] {
        const QSignalBlocker block(aktion);
        aktion->setChecked(driver_.Fault(i, art));
      });
    }
  }
  menue_->addSeparator();
  heilen_ = menue_->addAction(QString());
  heilen_->setShortcut(QKeySequence(Qt::Key_F9));
  connect(heilen_, &QAction::triggered, this, [this] { driver_.HealAll(); });
  menue_->addSeparator();
  ende_ = menue_->addAction(QString());
  ende_->setShortcut(QKeySequence::Quit);
  connect(ende_, &QAction::triggered, this, &QWidget::close);
}

}  // namespace quorvel::station
