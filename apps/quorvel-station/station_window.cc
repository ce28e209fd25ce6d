#include "station_window.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "control/namen.h"
#include "file_language_kit.h"
#include "panel_widget.h"
#include "sim_driver.h"

namespace quorvel::station {

StationWindow::StationWindow(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver,
                             QWidget* parent)
    : QMainWindow(parent), kit_(std::move(kit)), driver_(driver) {
  setWindowTitle(QStringLiteral("quorvel-station"));
  auto* mitte = new QWidget(this);
  auto* spalte = new QVBoxLayout(mitte);
  spalte->setContentsMargins(4, 4, 4, 4);
  spalte->setSpacing(4);
  stapel_ = new QVBoxLayout;
  stapel_->setSpacing(2);
  spalte->addLayout(stapel_);
  auto* titel = new QLabel(QStringLiteral("Error reports"), mitte);
  spalte->addWidget(titel);
  meldungen_ = new QPlainTextEdit(mitte);
  meldungen_->setReadOnly(true);
  meldungen_->setMaximumBlockCount(500);
  meldungen_->setLineWrapMode(QPlainTextEdit::NoWrap);
  meldungen_->setFixedHeight(72);
  meldungen_->setPlaceholderText(QStringLiteral("(none)"));
  spalte->addWidget(meldungen_);
  setCentralWidget(mitte);
  BaueSprachwahl();
  BaueMenue();
}

qt::PanelWidget* StationWindow::AddPanel() {
  auto* panel = new qt::PanelWidget(kit_, centralWidget());
  stapel_->addWidget(panel);
  return panel;
}

void StationWindow::ShowReport(const QString& zeile) { meldungen_->appendPlainText(zeile); }

void StationWindow::BaueSprachwahl() {
  QToolBar* leiste = addToolBar(QStringLiteral("Language"));
  leiste->setMovable(false);
  leiste->addWidget(new QLabel(QStringLiteral(" Language: "), leiste));
  sprachen_ = new QComboBox(leiste);
  for (const auto& s : kit_->Languages()) {
    sprachen_->addItem(QString::fromStdString(s.name), QString::fromStdString(s.code));
  }
  sprachen_->setCurrentIndex(sprachen_->findData(QString::fromStdString(kit_->CurrentCode())));
  leiste->addWidget(sprachen_);
  connect(sprachen_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) kit_->SetLanguage(sprachen_->itemData(i).toString().toStdString());
  });
}

void StationWindow::BaueMenue() {
  QMenu* menue = menuBar()->addMenu(QStringLiteral("&Simulation"));
  struct Art {
    Stoerung art;
    const char* name;
    Qt::Key taste;
  };
  const Art arten[] = {
      {Stoerung::Ausfall, "Server &outage", Qt::Key_F5},
      {Stoerung::Status52, "Bad server &status 52", Qt::Key_F6},
      {Stoerung::Schreibfehler, "Controller &write fault", Qt::Key_F7},
      {Stoerung::ServerSchreibfehler, "Server write fault (&results)", Qt::Key_F8}};
  const auto& stations = driver_.stations();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string name = NamenDerStation(stations[i].mb, stations[i].nummer).InstanzName;
    QMenu* unter = menue->addMenu(QString::fromStdString(name));
    for (const Art& a : arten) {
      QAction* aktion = unter->addAction(QString::fromLatin1(a.name));
      aktion->setCheckable(true);
      // F5 to F8 for the first station, with Shift for the second.
      if (i == 0) aktion->setShortcut(QKeySequence(a.taste));
      if (i == 1) aktion->setShortcut(QKeySequence(Qt::SHIFT | a.taste));
      connect(aktion, &QAction::toggled, this,
              [this, i, art = a.art](bool an) { driver_.SetFault(i, art, an); });
      connect(&driver_, &SimDriver::FaultsChanged, aktion, [this, aktion, i, art = a.art] {
        const QSignalBlocker block(aktion);
        aktion->setChecked(driver_.Fault(i, art));
      });
    }
  }
  menue->addSeparator();
  QAction* heilen = menue->addAction(QStringLiteral("&Heal all"));
  heilen->setShortcut(QKeySequence(Qt::Key_F9));
  connect(heilen, &QAction::triggered, this, [this] { driver_.HealAll(); });
  menue->addSeparator();
  QAction* ende = menue->addAction(QStringLiteral("&Quit"));
  ende->setShortcut(QKeySequence::Quit);
  connect(ende, &QAction::triggered, this, &QWidget::close);
}

}  // namespace quorvel::station
