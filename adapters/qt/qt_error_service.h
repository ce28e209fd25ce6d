// The host's error-message service on Qt (Qt Core only).
#pragma once

#include <QString>
#include <functional>
#include <ostream>
#include <string>

#include "settings/error_service.h"

namespace quorvel::qt {

// Writes every report to standard error (or `out`) as one line
//   report NUMBER: DESCRIPTION [SOURCE] TEXT
// and hands the same line to `show`, the host window's status area. Never fails.
class QtErrorService : public ErrorMessageService {
 public:
  using Display = std::function<void(const QString& line)>;
  explicit QtErrorService(Display show, std::ostream* out = nullptr);
  void ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle, std::string text,
                  bool neu) override;
  int Reports() const { return reports_; }

  // The line of one report, as written.
  static std::string ReportLine(double number, const std::string& description,
                                const std::string& source, const std::string& text);

 private:
  Display show_;
  std::ostream* out_;
  int reports_ = 0;
};

}  // namespace quorvel::qt
