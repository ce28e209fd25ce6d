/*
 * Builds the text of a symbol file by walking the stations in order and printing one section for
 * each variable name not printed before. The slot table gives each variable its offset, type and
 * element count, and a counter per PLC gives the block the offsets are added to. ParseEndpoint
 * reduces a station's PLC address to the name that selects its counter, while the section prints
 * the address as the station gave it.
 */
#include "layout.h"

#include <map>
#include <set>

#include "base/fehler.h"
#include "base/text.h"
#include "connection.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

struct Slot {
  const std::string StationVariables::*name;
  int offset;
  const char* type;
  int count;  // 0: a scalar
};

constexpr Slot kSlots[] = {
    {&StationVariables::zustand, 0, "int16", 0},
    {&StationVariables::datazsauf, 2, "int32", 0},
    {&StationVariables::datavsauf, 4, "int32", 0},
    {&StationVariables::datazs, 10, "int32", kArrayElements},
    {&StationVariables::datavs, 100, "int32", kArrayElements},
};

constexpr int kRegisters = 65536;

}  // namespace

std::string DefaultSymbolFile(const std::vector<StationVariables>& stations, int base) {
  if (base < 0 || base >= kRegisters) {
    throw Fehler(kFehlerUeberlauf,
                 "symbols base " + std::to_string(base) + " is not a register from 0 to 65535",
                 kSource);
  }
  std::string out =
      "; Quorvel symbol file, default layout: one block of " + std::to_string(kBlockRegisters) +
      " holding registers per machine designation from register " + std::to_string(base) + ".\n";
  std::set<std::string> placed;
  std::map<std::string, int> blocks;  // the next block of each PLC, by its name
  for (const StationVariables& station : stations) {
    const std::string plc = station.plc.empty() ? "" : ParseEndpoint(station.plc).Name();
    // For a PLC met before, emplace changes nothing and its counter runs on. With base 100, a
    // PLC's second block starts at 300.
    const auto [next, added] = blocks.emplace(GrossAscii(plc), base);
    int& block = next->second;
    bool used = false;
    for (const Slot& slot : kSlots) {
      const std::string& name = station.*slot.name;
      if (!placed.insert(name).second) continue;
      // Checked once per block, before its first section: block 65336 passes, as 65336 + 200 =
      // 65536, and 65337 raises.
      if (!used && block + kBlockRegisters > kRegisters) {
        throw Fehler(kFehlerUeberlauf,
                     "the block of " + name + " at register " + std::to_string(block) +
                         " reaches beyond register 65535",
                     kSource);
      }
      used = true;
      out += "\n[" + name + "]\n";
      if (!station.plc.empty()) out += "plc = " + station.plc + "\n";
      out += "unit = 1\naddress = " + std::to_string(block + slot.offset) +
             "\ntype = " + slot.type + "\n";
      if (slot.count > 0) out += "count = " + std::to_string(slot.count) + "\n";
      if (std::string(slot.type) == "int32") out += "word_order = high-first\n";
    }
    // One new name is enough to use up a whole block.
    if (used) block += kBlockRegisters;
  }
  return out;
}

}  // namespace quorvel::modbus
