// The fault soak: many stations on one simulated world in virtual time, with random
// notifications during turns, resets, language changes, level and log-file presses, and
// random failures of every operation of the world switched on and off, while the promises of
// the link are checked at every tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace quorvel::soak {

struct Optionen {
  int stationen = 20;
  double stunden = 2;  // virtual hours, one tick a second
  std::uint64_t seed = 1;
  std::filesystem::path ordner;  // the component folder (must exist)
};

struct Ergebnis {
  std::int64_t ticks = 0;                          // virtual seconds run
  std::map<std::string, std::int64_t> fehler;      // faults switched on, by operation name
  std::map<std::string, std::int64_t> aktionen;    // notifications, resets, presses, ...
  std::int64_t saetze_zur_steuerung = 0;           // records that reached the controller
  std::int64_t saetze_zum_server = 0;              // records that reached the server
  std::map<std::string, std::int64_t> pruefungen;  // invariants checked, by name
  std::vector<std::string> verletzungen;           // broken invariants (the first 50)
  std::int64_t verletzungen_gesamt = 0;
};

Ergebnis Laufen(const Optionen& optionen);

// A new empty folder for a run: in memory (/dev/shm) where there is one, since the log's cuts
// and the settings writes sync the disk, which would make the run wait on it; else in the
// temporary folder.
std::filesystem::path NeuerOrdner();

// The figures, one per line.
void Drucke(const Ergebnis& ergebnis, std::ostream& out);

}  // namespace quorvel::soak
