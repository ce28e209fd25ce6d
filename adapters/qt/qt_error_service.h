// The host's error-message service and message box on Qt.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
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
