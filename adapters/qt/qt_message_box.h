// The message box of the host window, on Qt Widgets.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "qt_error_service.h"
#include "settings/message_box.h"

namespace quorvel::qt {

// A modal QMessageBox over `parent` when the platform can show one, else a line on standard
// error as StreamMessageBox writes it (offscreen runs have no one to press OK).
class QtMessageBox : public MessageBox {
 public:
  QtMessageBox(QWidget* parent, bool interactive) : parent_(parent), interactive_(interactive) {}
  void Show(const std::string& text, const std::string& title) override;

 private:
  QPointer<QWidget> parent_;
  bool interactive_;
  StreamMessageBox stream_;
};

}  // namespace quorvel::qt
