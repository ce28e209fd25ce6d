// The host window: one panel per station stacked as on the machine's screen, a language
// selector, the simulation's fault menu and a status area for error reports.
#pragma once

#include <QMainWindow>
#include <memory>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QVBoxLayout;

namespace quorvel::qt {
class FileLanguageKit;
class PanelWidget;
}  // namespace quorvel::qt

namespace quorvel::station {

class SimDriver;

class StationWindow : public QMainWindow {
  Q_OBJECT
 public:
  StationWindow(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver,
                QWidget* parent = nullptr);

  // A new panel below the others.
  qt::PanelWidget* AddPanel();
  // Appends one error report to the status area.
  void ShowReport(const QString& zeile);

 private:
  void BaueMenue();
  void BaueSprachwahl();

  std::shared_ptr<qt::FileLanguageKit> kit_;
  SimDriver& driver_;
  QVBoxLayout* stapel_;
  QPlainTextEdit* meldungen_;
  QComboBox* sprachen_ = nullptr;
};

}  // namespace quorvel::station
