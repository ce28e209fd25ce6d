/*
 * Holds one lazily created variable access for the whole process, built by the host's factory and
 * dropped whenever a factory is set.
 */
#include "exchange/variables.h"

#include <utility>

#include "base/fehler.h"

namespace quorvel {
namespace {

struct Prozess {
  VariableAccessFactory fabrik;
  std::shared_ptr<VariableAccess> variablen;
};

Prozess& Zustand() {
  static Prozess prozess;
  return prozess;
}

}  // namespace

void SetVariableAccessFactory(VariableAccessFactory factory) {
  Zustand().fabrik = std::move(factory);
  Zustand().variablen.reset();
}

VariableAccess& Variablen() {
  Prozess& p = Zustand();
  if (!p.variablen) {
    if (!p.fabrik) Raise(kFehlerObjektErzeugen);
    // If the factory throws, variablen stays empty and the next call tries again.
    p.variablen = p.fabrik();
    if (!p.variablen) Raise(kFehlerObjektErzeugen);
  }
  return *p.variablen;
}

}  // namespace quorvel
