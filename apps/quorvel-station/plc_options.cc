/*
 * Picks the PLC options out of the command line and closes the gaps, so that a later parser sees
 * only the other arguments. One pass collects and checks single values, then the combinations are
 * checked, and only after that is argv rewritten. On a refusal argc and argv are therefore
 * unchanged, though the options may be partly filled.
 */
#include "plc_options.h"

#include <charconv>
#include <vector>

namespace quorvel::station {
namespace {

// The whole text must be a number: "1s" stops at the s and is refused. wert may be overwritten
// even on false, since "0" is stored before the range is tested.
bool Zahl(const std::string& text, int low, int high, int& wert) {
  const char* ende = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), ende, wert);
  return !text.empty() && ec == std::errc() && p == ende && wert >= low && wert <= high;
}

}  // namespace

bool TakePlcOptions(int& argc, char** argv, PlcOptionen& o, std::string& fehler) {
  std::vector<char*> rest;
  bool timeout = false, base = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool mit_wert =
        arg == "--plc" || arg == "--symbols" || arg == "--plc-timeout" || arg == "--symbols-base";
    if (i == 0 || (!mit_wert && arg != "--print-symbols")) {
      rest.push_back(argv[i]);
      continue;
    }
    if (arg == "--print-symbols") {
      o.print_symbols = true;
      continue;
    }
    if (i + 1 >= argc) {
      fehler = arg + " needs a value";
      return false;
    }
    // Taken as the value whatever it looks like, even if it begins with dashes.
    const std::string wert = argv[++i];
    if (arg == "--plc") {
      o.plc = wert;
    } else if (arg == "--symbols") {
      o.symbols = wert;
    } else if (arg == "--plc-timeout") {
      timeout = true;
      if (!Zahl(wert, 1, kLaengsterPlcTimeout, o.timeout_ms)) {
        fehler = "--plc-timeout " + wert + ": not a number of milliseconds from 1 to " +
                 std::to_string(kLaengsterPlcTimeout);
        return false;
      }
    } else {
      base = true;
      if (!Zahl(wert, 0, 65535, o.symbols_base)) {
        fehler = "--symbols-base " + wert + ": not a register from 0 to 65535";
        return false;
      }
    }
  }
  // Checked after the loop so that the options may come in either order.
  if (!o.plc.empty() && o.symbols.empty()) {
    fehler = "--plc needs --symbols FILE";
    return false;
  }
  if (o.plc.empty() && (!o.symbols.empty() || timeout)) {
    fehler = "--symbols and --plc-timeout belong to --plc";
    return false;
  }
  if (base && !o.print_symbols) {
    fehler = "--symbols-base belongs to --print-symbols";
    return false;
  }
  for (std::size_t k = 0; k < rest.size(); ++k) argv[k] = rest[k];
  argc = static_cast<int>(rest.size());
  // rest is never longer than the old argc, so this at most rewrites the closing null entry that
  // argv must have, as main's does.
  argv[argc] = nullptr;
  return true;
}

std::string PlcUsage() {
  return "       quorvel-station ... --plc modbus://HOST[:PORT] --symbols FILE "
         "[--plc-timeout MS]\n"
         "       quorvel-station [--station NUMMER:MASCHINE:MB]... --print-symbols "
         "[--symbols-base ADDRESS]\n";
}

}  // namespace quorvel::station
