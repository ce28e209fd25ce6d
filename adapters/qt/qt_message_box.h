// The host's message box on Qt Widgets.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "settings/message_box.h"

namespace quorvel::qt {

// A modal QMessageBox over `parent` when the platform can show one, else a line on
// standard error (offscreen runs have no one to press OK).
class QtMessageBox : public MessageBox {
 public:
  QtMessageBox(QWidget* parent, bool interactive) : parent_(parent), interactive_(interactive) {}
  void Show(const std::string& text, const std::string& title) override;

 private:
  QPointer<QWidget> parent_;
  bool interactive_;
};

}  // namespace quorvel::qt
