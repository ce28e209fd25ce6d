// MGlobal: the values shared by every instance of the process, and the failure report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/trap.h"
#include "exchange/server.h"
#include "settings/error_service.h"

namespace quorvel::MGlobal {

// The five process-wide values.
struct Werte {
  std::string MeldungU;
  std::int16_t MeldungB = 0;  // flag
  std::int32_t MeldungF = 0;
  std::shared_ptr<ErrorMessageService> FehlerDienst;
  std::int64_t FehlerAnzahl = 0;
};

Werte& Global();

// The host says how the error-message service and the controller-variable access are
// created; both are created at their first use and then shared by every instance.
void SetErrorServiceFactory(ErrorServiceFactory factory);
void SetVariableAccessFactory(VariableAccessFactory factory);

// The process's controller-variable access, created at the first call; raises 429 when it
// cannot be created (no factory, or the factory fails) and then tries again next time.
VariableAccess& Variablen();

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

// Back to the state of a fresh process (tests and the simulator start each run from it).
void ResetForTesting();

}  // namespace quorvel::MGlobal
