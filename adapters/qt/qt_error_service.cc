/*
 * Turns each error report into one line, counts it, and sends that line to a stream and an
 * optional callback.
 */
#include "qt_error_service.h"

#include <iostream>
#include <sstream>

namespace quorvel::qt {

// The stream is not owned and must outlive the service.
QtErrorService::QtErrorService(Display show, std::ostream* out)
    : show_(std::move(show)), out_(out != nullptr ? out : &std::cerr) {}

std::string QtErrorService::ReportLine(double number, const std::string& description,
                                       const std::string& source, const std::string& text) {
  std::ostringstream s;
  // With the default precision of 6, 1234567 would print as 1.23457e+06.
  s.precision(15);
  s << "report " << number << ": " << description << " [" << source << "] " << text;
  return s.str();
}

void QtErrorService::ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle,
                                std::string text, bool) {
  const std::string line = ReportLine(nummer, beschreibung, quelle, text);
  ++reports_;
  *out_ << line << std::endl;
  // Calling an empty std::function would throw.
  if (show_) show_(QString::fromStdString(line));
}

}  // namespace quorvel::qt
