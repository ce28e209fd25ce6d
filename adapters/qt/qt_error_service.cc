#include "qt_error_service.h"

#include <QMessageBox>
#include <iostream>
#include <sstream>

namespace quorvel::qt {

QtErrorService::QtErrorService(Anzeige show, std::ostream* out)
    : show_(std::move(show)), out_(out != nullptr ? out : &std::cerr) {}

std::string QtErrorService::Zeile(double nummer, const std::string& beschreibung,
                                  const std::string& quelle, const std::string& text) {
  std::ostringstream s;
  s.precision(15);
  s << "report " << nummer << ": " << beschreibung << " [" << quelle << "] " << text;
  return s.str();
}

void QtErrorService::ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle,
                                std::string text, bool) {
  const std::string zeile = Zeile(nummer, beschreibung, quelle, text);
  ++reports_;
  *out_ << zeile << std::endl;
  if (show_) show_(QString::fromStdString(zeile));
}

void QtMessageBox::Show(const std::string& text, const std::string& title) {
  if (!interactive_) {
    std::cerr << "message: " << title << ": " << text << std::endl;
    return;
  }
  QMessageBox::warning(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

}  // namespace quorvel::qt
