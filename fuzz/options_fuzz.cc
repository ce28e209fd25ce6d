// quorvel-station's command line from fuzzed arguments (the input split at NUL bytes): it is
// read or refused with a message, and what is read keeps the limits the options promise.
#include <string>
#include <vector>

#include "config/command_line.h"
#include "fuzz_target.h"

// Turns the fuzzer's bytes into an argument vector shaped like the one main receives, the program
// name first, and hands it to station::Parse. A refusal ends the run once its message is checked.
// An accepted line has its numbers compared with their limits, its faults with the station list
// and its designations with their greatest length.
QUORVEL_FUZZ_TARGET(options) {
  using namespace quorvel;
  std::vector<std::string> worte = {"quorvel-station"};
  std::string wort;
  for (std::size_t i = 0; i < size && worte.size() < 64; ++i) {
    if (data[i] == 0) {
      worte.push_back(wort);
      wort.clear();
    } else {
      wort += static_cast<char>(data[i]);
    }
  }
  // The last word has no NUL behind it: the bytes a, NUL, b give two arguments, and an empty input
  // still gives one, the empty word.
  if (worte.size() < 64) worte.push_back(wort);
  std::vector<char*> argv;
  // These pointers lead into the strings of worte, so the vector must not grow or change from here
  // on.
  for (std::string& w : worte) argv.push_back(w.data());
  argv.push_back(nullptr);

  station::Options optionen;
  std::string fehler;
  const bool gelesen =
      station::Parse(static_cast<int>(worte.size()), argv.data(), optionen, fehler);
  if (!gelesen) {
    fuzz::Pruefe(!fehler.empty(), "a refused command line without a message");
    return 0;
  }
  if (optionen.after) {
    fuzz::Pruefe(*optionen.after >= 0 && *optionen.after <= station::kLongestWait,
                 "--after beyond its limits");
  }
  fuzz::Pruefe(
      optionen.plc.timeout_ms >= 1 && optionen.plc.timeout_ms <= station::kLongestPlcTimeout,
      "--plc-timeout beyond its limits");
  fuzz::Pruefe(optionen.plc.symbols_base >= 0 && optionen.plc.symbols_base <= 65535,
               "--symbols-base beyond a register");
  fuzz::Pruefe(optionen.plc.Simulated() || !optionen.plc.symbols.empty(),
               "--plc read without its symbol file");
  const std::size_t stationen = station::StationsOrDefault(optionen).size();
  for (const station::FaultArg& f : optionen.faults) {
    fuzz::Pruefe(f.station >= 1 && static_cast<std::size_t>(f.station) <= stationen,
                 "--fault names a station that is not there");
    fuzz::Pruefe(f.from >= 0 && f.from <= station::kLongestWait, "a fault time out of range");
    if (f.until)
      fuzz::Pruefe(*f.until >= 0 && *f.until <= station::kLongestWait, "a fault end out of range");
  }
  for (const station::StationArg& s : optionen.stations) {
    std::size_t zeichen = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so the limit counts characters: C3 84 adds one,
    // not two.
    for (char c : s.mb) zeichen += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    fuzz::Pruefe(zeichen <= station::kLongestDesignation, "a designation beyond its length");
  }
  return 0;
}
