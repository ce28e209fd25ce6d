// The host window: one panel per station stacked as on the machine's screen, a language
// selector, the simulation's fault menu and a status area for error reports.
#pragma once

#include <QMainWindow>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QToolBar;
class QVBoxLayout;

namespace quorvel::qt {
class FileLanguageKit;
class PanelWidget;
}  // namespace quorvel::qt

namespace quorvel::station {

class SimDriver;

// The window's own texts (menus, labels, the error-report area) go through tr(); they
// follow the language the kit starts in and the one the selector picks, with the host's
// translations embedded at :/i18n. The component's texts stay with the kit's tables.
class StationWindow : public QMainWindow {
  Q_OBJECT
 public:
  StationWindow(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver,
                QWidget* parent = nullptr);
  ~StationWindow() override;

  // A new panel below the others, in a scrolling list: only the panels in view are painted.
  qt::PanelWidget* AddPanel();
  QScrollArea* list() const { return liste_; }
  // Appends one error report to the status area.
  void ShowReport(const QString& zeile);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BaueMenue();
  void BaueSprachwahl();
  // Installs the host's translation for `code`, or none when there is none (English).
  void Uebersetze(const std::string& code);
  void Beschrifte();

  std::shared_ptr<qt::FileLanguageKit> kit_;
  SimDriver& driver_;
  QScrollArea* liste_;
  QVBoxLayout* stapel_;
  QLabel* titel_;
  QPlainTextEdit* meldungen_;
  QToolBar* leiste_ = nullptr;
  QLabel* sprache_ = nullptr;
  QComboBox* sprachen_ = nullptr;
  QMenu* menue_ = nullptr;
  std::vector<std::pair<QAction*, const char*>> stoerungen_;  // each with its source text
  QAction* heilen_ = nullptr;
  QAction* ende_ = nullptr;
  QTranslator uebersetzung_;
};

}  // namespace quorvel::station
