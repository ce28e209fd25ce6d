// quorvel-soak: the fault soak for longer runs.
//   quorvel-soak --stations N --hours H --seed S
// Prints the figures; exits 1 when an invariant broke, 2 for a bad command line.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "soak.h"

namespace {

// Accepts a number only if it uses up the whole text: "20x" fails although wert is already 20, and
// empty or out-of-range text fails too.
template <class T>
bool Lies(const char* text, T& wert) {
  const char* ende = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, ende, wert);
  return ec == std::errc() && p == ende;
}

int Gebrauch(const std::string& was) {
  std::cerr << "quorvel-soak: " << was << "\nusage: quorvel-soak --stations N --hours H --seed S\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::soak::Optionen o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options come in pairs, and this test precedes the name test, so a lone unknown option is
    // reported as missing its value.
    if (i + 1 >= argc) return Gebrauch("missing value after " + arg);
    const char* wert = argv[++i];
    bool gut = false;
    if (arg == "--stations") {
      gut = Lies(wert, o.stationen) && o.stationen >= 1 && o.stationen <= 10000;
    } else if (arg == "--hours") {
      // The comparisons also turn away "nan" and "inf", which from_chars can read as numbers.
      gut = Lies(wert, o.stunden) && o.stunden > 0 && o.stunden <= 24 * 365;
    } else if (arg == "--seed") {
      gut = Lies(wert, o.seed);
    } else {
      return Gebrauch("unknown option " + arg);
    }
    if (!gut) return Gebrauch("bad value for " + arg + ": " + wert);
  }
  // Created only after the command line has passed, so a bad one leaves no folder behind.
  o.ordner = quorvel::soak::NeuerOrdner();
  std::cout << "soak: " << o.stationen << " stations, " << o.stunden << " virtual hours, seed "
            << o.seed << "\n";
  const quorvel::soak::Ergebnis e = quorvel::soak::Laufen(o);
  quorvel::soak::Drucke(e, std::cout);
  std::error_code ec;
  // With the error code, a failed removal does not throw and leaves the exit status to the
  // invariants.
  std::filesystem::remove_all(o.ordner, ec);
  return e.verletzungen_gesamt == 0 ? 0 : 1;
}
