// MGlobal: the values shared by every instance of the process, and the failure report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/trap.h"
#include "settings/error_service.h"

namespace quorvel::MGlobal {

// The five process-wide values of the failure report.
struct Werte {
  std::string MeldungU;
  std::int16_t MeldungB = 0;  // flag
  std::int32_t MeldungF = 0;
  std::shared_ptr<ErrorMessageService> FehlerDienst;
  std::int64_t FehlerAnzahl = 0;
};

Werte& Global();

// The host says how the error-message service is created; it is created at its first use
// and then shared by every instance.
void SetErrorServiceFactory(ErrorServiceFactory factory);

// Composes the report text and hands it to the error-message service, which is created on
// the process's first report. A service that cannot be created or called does not fail
// the caller: the text goes to standard error and the count stays, so the next report
// creates the service anew.
void MeldeFehler(double Nummer, const std::string& Beschreibung, const std::string& Quelle,
                 const std::string& Prozedur);

// The report text for a procedure tag with the current header.
std::string Meldungstext(const std::string& Prozedur);

// The reporting handler of a trap: MeldeFehler with the procedure tag.
Trap::Handler Melden(std::string prozedur);
// The same under the tag `prozedur` followed by `name` (".CheckVar"), put together only when
// a failure is reported: neither may go before the handler.
inline auto Melden(const std::string& prozedur, const char* name) {
  return [&prozedur, name](const Fehler& f) {
    MeldeFehler(f.Nummer(), f.Beschreibung(), f.Quelle(), prozedur + name);
  };
}

// Back to the state of a fresh process as far as the failure report goes (tests and the
// simulator start each run from it); the controller-variable access is reset by setting its
// factory.
void ResetForTesting();

}  // namespace quorvel::MGlobal
