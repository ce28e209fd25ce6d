#include "qt_message_box.h"

#include <QMessageBox>

namespace quorvel::qt {

void QtMessageBox::Show(const std::string& text, const std::string& title) {
  if (!interactive_) {
    stream_.Show(text, title);
    return;
  }
  QMessageBox::warning(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace quorvel::qt
