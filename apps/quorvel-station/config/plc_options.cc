/*
 * Picks the PLC options out of the command line and hands the remaining arguments on in place.
 * TakePlcOptions walks argv once, storing known options and collecting the others, then checks the
 * rules between options, and rewrites argv and argc only when all of that succeeded. On failure
 * the caller's argv is as it was, but the options read so far stay in the struct.
 */
#include "config/plc_options.h"

#include <charconv>
#include <vector>

namespace quorvel::station {
namespace {

// from_chars stops at the first character that does not fit, so "1s" fails on p == end. It stores
// a parsed number before the range is checked: "0" for a range from 1 returns false with value
// already 0.
bool Number(const std::string& text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && p == end && value >= low && value <= high;
}

}  // namespace

bool TakePlcOptions(int& argc, char** argv, PlcOptions& o, std::string& error) {
  std::vector<char*> rest;
  // Record that the option was given, which the defaults 1000 and 0 cannot tell.
  bool timeout = false, base = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool with_value =
        arg == "--plc" || arg == "--symbols" || arg == "--plc-timeout" || arg == "--symbols-base";
    if (i == 0 || (!with_value && arg != "--print-symbols")) {
      rest.push_back(argv[i]);
      continue;
    }
    if (arg == "--print-symbols") {
      o.print_symbols = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--plc") {
      o.plc = value;
    } else if (arg == "--symbols") {
      o.symbols = value;
    } else if (arg == "--plc-timeout") {
      timeout = true;
      if (!Number(value, 1, kLongestPlcTimeout, o.timeout_ms)) {
        error = "--plc-timeout " + value + ": not a number of milliseconds from 1 to " +
                std::to_string(kLongestPlcTimeout);
        return false;
      }
    } else {
      base = true;
      if (!Number(value, 0, 65535, o.symbols_base)) {
        error = "--symbols-base " + value + ": not a register from 0 to 65535";
        return false;
      }
    }
  }
  if (!o.plc.empty() && o.symbols.empty()) {
    error = "--plc needs --symbols FILE";
    return false;
  }
  if (o.plc.empty() && (!o.symbols.empty() || timeout)) {
    error = "--symbols and --plc-timeout belong to --plc";
    return false;
  }
  if (base && !o.print_symbols) {
    error = "--symbols-base belongs to --print-symbols";
    return false;
  }
  for (std::size_t k = 0; k < rest.size(); ++k) argv[k] = rest[k];
  argc = static_cast<int>(rest.size());
  // Keeps the null that ends argv; the array needs a slot at index argc.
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
