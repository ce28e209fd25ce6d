/*
 * Keeps a row of panels in one StationWindow and lets the caller reach them by index. Add has the
 * window create a panel and keeps a weak pointer to it; Attach and Remove then work on that list,
 * and the destructor detaches whatever is left. PanelsFor picks between this window and the
 * headless panels. Qt needs a QApplication before any widget is built, so MakeWindowApplication
 * has to run before the factory does.
 */
#include "panels/window/window_panels.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <vector>

#include "panel_widget.h"
#include "panels/window/station_window.h"
#include "qt_message_box.h"

namespace quorvel::station {

namespace {

class WindowPanels : public Panels {
 public:
  WindowPanels(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver, bool interactive)
      : window_(std::make_unique<StationWindow>(std::move(kit), driver)),
        interactive_(interactive) {}
  // The body runs before window_ is destroyed, so panels that still exist let go of their controls
  // while they are whole.
  ~WindowPanels() override {
    for (auto& p : panels_) {
      if (p) p->Attach(nullptr);
    }
  }
  Panel Add() override {
    qt::PanelWidget* panel = window_->AddPanel();
    panels_.emplace_back(panel);
    return panel->Ports();
  }
  void Attach(std::size_t i, QVL* control) override {
    if (i < panels_.size() && panels_[i]) panels_[i]->Attach(control);
  }
  // Panels behind i move down by one: after Remove(0), the panel that was 1 answers to 0, and
  // callers must count the same way.
  void Remove(std::size_t i) override {
    if (i >= panels_.size()) return;
    if (panels_[i]) {
      panels_[i]->Attach(nullptr);
      // Out of the window at once; the widget itself goes once the event loop has it, in case
      // one of its own events is still being handled.
      panels_[i]->hide();
      panels_[i]->deleteLater();
    }
    panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::shared_ptr<MessageBox> MessageBoxPort() override {
    return std::make_shared<qt::QtMessageBox>(window_.get(), interactive_);
  }
  void Show() override { window_->show(); }
  void ShowReport(const QString& line) override { window_->ShowReport(line); }
  bool ShowsControllers() const override { return true; }
  void ShowControllers(const std::vector<ControllerLink>& links) override {
    window_->ShowControllers(links);
  }
  void ShowServer(const ServerSession& session) override { window_->ShowServer(session); }
  bool Screenshot(const std::string& file) override {
    return window_->grab().save(QString::fromStdString(file), "PNG");
  }

 private:
  std::unique_ptr<StationWindow> window_;
  // A QPointer turns null when Qt deletes its widget, so a panel already gone is skipped instead
  // of being reached through a dangling pointer.
  std::vector<QPointer<qt::PanelWidget>> panels_;
  bool interactive_;
};

}  // namespace

std::unique_ptr<Panels> MakeWindowPanels(std::shared_ptr<qt::FileLanguageKit> kit,
                                         SimDriver& driver, bool interactive) {
  return std::make_unique<WindowPanels>(std::move(kit), driver, interactive);
}

PanelsFactory PanelsFor(const DisplayChoice& display) {
  if (!display.widgets) return MakeHeadlessPanels;
  // Widgets can be wanted in a headless run too; then the window is still built, but its message
  // boxes are not interactive.
  const bool interactive = !display.headless;
  return [interactive](std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver) {
    return MakeWindowPanels(std::move(kit), driver, interactive);
  };
}

std::unique_ptr<QCoreApplication> MakeWindowApplication(int& argc, char** argv) {
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace quorvel::station
