/*
 * Makes two ready handlers; Vermerken's keeps a reference, so the flag must outlive it.
 */
#include "base/trap.h"

namespace quorvel {

Trap::Handler Vermerken(bool& fehlgeschlagen) {
  return [&fehlgeschlagen](const Fehler&) { fehlgeschlagen = true; };
}

Trap::Handler Ignorieren() {
  return [](const Fehler&) {};
}

}  // namespace quorvel
