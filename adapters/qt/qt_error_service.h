// The host's error-message service on Qt, and its message box without a window. Needs Qt Core
// only.
#pragma once

#include <QString>
#include <functional>
#include <ostream>
#include <string>

#include "settings/error_service.h"
#include "settings/message_box.h"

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

// The message box of a host without a window: a line on standard error (or `out`), as no one
// is there to press OK. The window's box is QtMessageBox (qt_message_box.h).
class StreamMessageBox : public MessageBox {
 public:
  explicit StreamMessageBox(std::ostream* out = nullptr) : out_(out) {}
  void Show(const std::string& text, const std::string& title) override;

 private:
  std::ostream* out_;
};

}  // namespace quorvel::qt
