// The window side of the host. The window program (quorvel-panel) makes one, from the parts in
// panels/ on Qt Widgets; the headless program (quorvel-station) has none and links no widgets.
#pragma once

#include <QCoreApplication>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "model/platform.h"

namespace quorvel {
class MessageBox;
class QVL;
namespace qt {
class FileLanguageKit;
}
}  // namespace quorvel

namespace quorvel::station {

class SimDriver;

class Front {
 public:
  virtual ~Front() = default;
  // A new station's panel; its ports for the station's control.
  virtual Panel AddPanel() = 0;
  // Events of panel `i` go to `control` from now on (nullptr: nowhere).
  virtual void Attach(std::size_t i, QVL* control) = 0;
  virtual void Show() = 0;
  // One error report in the window's status area.
  virtual void ShowReport(const std::string& line) = 0;
  // The message box over the window; `interactive` false: a line on standard error instead.
  virtual std::shared_ptr<MessageBox> MakeMessageBox(bool interactive) = 0;
  // The window as PNG in `file`; false when it cannot be saved.
  virtual bool SaveScreenshot(const std::string& file) = 0;
};

// What the window program adds to the host: its application object (a QApplication) and the
// window.
struct WindowSide {
  std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> make_application;
  std::function<std::unique_ptr<Front>(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver)>
      make_front;
};

}  // namespace quorvel::station
