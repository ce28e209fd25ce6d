// Error-message service port: the host's service that receives every failure report.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class ErrorMessageService {
 public:
  ErrorMessageService() = default;
  ErrorMessageService(const ErrorMessageService&) = delete;
  ErrorMessageService& operator=(const ErrorMessageService&) = delete;
  virtual ~ErrorMessageService() = default;

  // "ErrMessage": shows, stores or forwards one report: the failure's number, description and
  // source, and the report text (header and procedure tag) whole, in UTF-8. `neu` is true on
  // the report that created this service object. The first three are the caller's copies:
  // what the service leaves in them is not looked at. May raise a failure; the caller takes
  // care of it, and the report then counts as not delivered.
  virtual void ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle,
                          std::string text, bool neu) = 0;
};

// Creates the service; may raise a failure (429 when the service cannot be created).
using ErrorServiceFactory = std::function<std::shared_ptr<ErrorMessageService>()>;

}  // namespace quorvel
