// Using an object through a reference that may be nothing: a reference that is nothing is a
// failure of the statement that uses it (91), as on the component's original platform.
#pragma once

#include <functional>

#include "base/fehler.h"

namespace quorvel {

// The object a reference (a std::shared_ptr or a plain pointer) names; raises 91 when it
// names nothing. The caller that must keep the object alive across a call holds its own
// std::shared_ptr and passes that.
template <class Referenz>
auto& Objekt(const Referenz& referenz) {
  if (!referenz) Raise(kFehlerObjektFehlt);
  return *referenz;
}

// A function held in a member: itself, or 91 when the member holds none.
template <class Signatur>
const std::function<Signatur>& Objekt(const std::function<Signatur>& funktion) {
  if (!funktion) Raise(kFehlerObjektFehlt);
  return funktion;
}

}  // namespace quorvel
