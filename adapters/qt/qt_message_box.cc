/*
 * Shows a warning dialog and returns once it is closed, or, when not interactive, writes one line
 * to standard error.
 */
#include "qt_message_box.h"

#include <QMessageBox>
#include <iostream>

namespace quorvel::qt {

void QtMessageBox::Show(const std::string& text, const std::string& title) {
  if (!interactive_) {
    std::cerr << "message: " << title << ": " << text << std::endl;
    return;
  }
  QMessageBox::warning(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace quorvel::qt
