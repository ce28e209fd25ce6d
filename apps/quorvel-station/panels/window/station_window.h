// The host window: one panel per station stacked as on the machine's screen, a language
// selector, the simulation's fault menu and a status area for error reports.
#pragma once

#include <QMainWindow>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "panels/panels.h"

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
  QScrollArea* list() const { return list_; }
  // Appends one error report to the status area.
  void ShowReport(const QString& line);
  // The stations' controller links in the status area, a line each (up, or down since when);
  // with many stations those down and how many are up. Hidden while every station is on the
  // simulated controller.
  void ShowControllers(const std::vector<ControllerLink>& links);
  // The server session in the same area, a line above the controllers' (connected, or not
  // since when and why); none on the simulated server.
  void ShowServer(const ServerSession& session);
  QLabel* controllers() const { return links_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenu();
  void BuildLanguageSelector();
  // Installs the host's translation for `code`, or none when there is none (English).
  void InstallTranslation(const std::string& code);
  void Relabel();
  // The status area's lines from last_session_ and last_links_.
  void ShowLinks();

  std::shared_ptr<qt::FileLanguageKit> kit_;
  SimDriver& driver_;
  QScrollArea* list_;
  QVBoxLayout* stack_;
  QLabel* title_;
  QLabel* links_;
  std::vector<ControllerLink> last_links_;
  ServerSession last_session_;
  QPlainTextEdit* messages_;
  QToolBar* toolbar_ = nullptr;
  QLabel* language_label_ = nullptr;
  QComboBox* languages_box_ = nullptr;
  QMenu* menu_ = nullptr;
  std::vector<std::pair<QAction*, const char*>> fault_actions_;  // each with its source text
  QAction* heal_ = nullptr;
  QAction* end_ = nullptr;
  QTranslator translator_;
};

}  // namespace quorvel::station
