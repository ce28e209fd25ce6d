/*
 * Offers the window side of the host as two factories, one for the QApplication and one for a
 * Front around a StationWindow. The Front hands out the ports of each panel it adds and later
 * finds that panel again by its position in panels_. The application has to be made before the
 * front, since Qt widgets cannot exist without it.
 */
#include "panels/window_front.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <vector>

#include "model/qvl.h"
#include "panel_widget.h"
#include "panels/station_window.h"
#include "qt_message_box.h"

namespace quorvel::station {

namespace {

class WindowFront : public Front {
 public:
  WindowFront(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver)
      : window_(std::make_unique<StationWindow>(std::move(kit), driver)) {}
  // Detaches the controls while window_ still exists; members are destroyed only after this body.
  ~WindowFront() override {
    for (auto& panel : panels_) {
      if (panel) panel->Attach(nullptr);
    }
  }

  Panel AddPanel() override {
    qt::PanelWidget* panel = window_->AddPanel();
    panels_.emplace_back(panel);
    return panel->Ports();
  }
  // An index out of range, or a panel Qt has already deleted, is ignored without a report.
  void Attach(std::size_t i, QVL* control) override {
    if (i < panels_.size() && panels_[i]) panels_[i]->Attach(control);
  }
  void Show() override { window_->show(); }
  void ShowReport(const std::string& line) override {
    window_->ShowReport(QString::fromStdString(line));
  }
  std::shared_ptr<MessageBox> MakeMessageBox(bool interactive) override {
    return std::make_shared<qt::QtMessageBox>(window_.get(), interactive);
  }
  bool SaveScreenshot(const std::string& file) override {
    return window_->grab().save(QString::fromStdString(file), "PNG");
  }

 private:
  std::unique_ptr<StationWindow> window_;
  std::vector<QPointer<qt::PanelWidget>> panels_;
};

}  // namespace

WindowSide QtWindowSide() {
  WindowSide side;
  side.make_application = [](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    // QApplication keeps referring to argc and argv, so both must outlive the returned object.
    return std::make_unique<QApplication>(argc, argv);
  };
  side.make_front = [](std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver) {
    return std::unique_ptr<Front>(std::make_unique<WindowFront>(std::move(kit), driver));
  };
  return side;
}

}  // namespace quorvel::station
