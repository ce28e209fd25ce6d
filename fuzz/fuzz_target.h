// One fuzz target: a function of the input bytes that feeds them to a reader and checks what
// the reader promises. Built with libFuzzer (QUORVEL_FUZZ_TARGET is then the fuzzer's entry
// point) or into the replay test (QUORVEL_FUZZ_REPLAY: the targets are registered by name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

#include "base/fehler.h"

namespace quorvel::fuzz {

using Ziel = int (*)(const std::uint8_t* data, std::size_t size);

// The targets of the replay test, by name.
inline std::map<std::string, Ziel>& Ziele() {
  static std::map<std::string, Ziel> ziele;
  return ziele;
}
inline bool Registriere(const char* name, Ziel ziel) {
  Ziele()[name] = ziel;
  return true;
}

// A promise of the reader that an input broke. The replay test catches it; under libFuzzer
// it is a finding (abort, with the text on stderr).
class Verletzung : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void Verletzt(const std::string& was) {
#ifdef QUORVEL_FUZZ_REPLAY
  throw Verletzung(was);
#else
  std::fprintf(stderr, "invariant broken: %s\n", was.c_str());
  std::abort();
#endif
}

inline void Pruefe(bool bedingung, const std::string& was) {
  if (!bedingung) Verletzt(was);
}

// Runs `f`; a Fehler with one of the `erlaubt` numbers is the reader's documented refusal and
// gives false. Any other failure passes on (a finding).
inline bool Versuche(const std::function<void()>& f, std::initializer_list<int> erlaubt) {
  try {
    f();
    return true;
  } catch (const Fehler& e) {
    for (int n : erlaubt) {
      if (e.Nummer() == n) return false;
    }
    Verletzt("failure " + std::to_string(e.Nummer()) + " (" + e.Beschreibung() +
             ") is not among the documented ones");
  }
}

}  // namespace quorvel::fuzz

#ifdef QUORVEL_FUZZ_REPLAY
#define QUORVEL_FUZZ_TARGET(name)                                        \
  static int name##_eingabe(const std::uint8_t* data, std::size_t size); \
  [[maybe_unused]] static const bool name##_registriert =                \
      ::quorvel::fuzz::Registriere(#name, name##_eingabe);               \
  static int name##_eingabe(const std::uint8_t* data, std::size_t size)
#else
#define QUORVEL_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
