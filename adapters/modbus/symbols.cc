/*
 * Turns the text of an ini symbol file into a table that maps each variable name to its registers,
 * and stops with a Fehler at the first entry it can't accept. Load reads the bytes and hands them
 * to Parse, which has SimpleIni split them and runs ReadSection on each named section. Checks that
 * concern one variable happen there; the check between variables, CheckOverlaps, needs the filled
 * table and so comes last. Parse returns the table only after all of that has passed, so a caller
 * never gets a partly checked one.
 */
#include "symbols.h"

// The files are read as bytes: names are matched byte for byte.
#define SI_NO_CONVERSION
// Debian's header keeps its template bodies behind SI_IMPLEMENTATION; use it header-only.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/fehler.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

// Also sets the largest count: 65536 int16 elements fit, but only from address 0.
constexpr int kLastRegister = 65535;

[[noreturn]] void Bad(const std::string& origin, const std::string& section,
                      const std::string& what) {
  throw Fehler(kFehlerUngueltigerAufruf, "symbol file " + origin + ": [" + section + "] " + what,
               kSource);
}

// A decimal number within [low, high], or the failure naming the key.
int Number(const std::string& origin, const std::string& section, const std::string& key,
           const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(text.data(), end, value);
  // Comparing rest with end refuses trailing text such as "12x", where from_chars succeeds after
  // reading 12. It also takes no leading blank or plus sign, and a number too big for int comes
  // back as an error in ec.
  if (text.empty() || ec != std::errc() || rest != end || value < low || value > high) {
    Bad(origin, section,
        key + " = \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high));
  }
  return value;
}

// The last register is inclusive: address 60 with 4 int16 elements reads "registers 60-63".
std::string Range(const std::string& name, const Symbol& s) {
  return "[" + name + "] (unit " + std::to_string(s.unit) + ", registers " +
         std::to_string(s.address) + "-" + std::to_string(s.address + s.Registers() - 1) + ")";
}

Symbol ReadSection(const CSimpleIniCaseA& ini, const std::string& origin,
                   const std::string& section) {
  CSimpleIniCaseA::TNamesDepend keys;
  ini.GetAllKeys(section.c_str(), keys);
  std::map<std::string, std::string> values;
  for (const auto& key : keys) {
    const std::string name = key.pItem;
    // The comparison is case-sensitive, so "Unit" is refused as unknown instead of silently
    // leaving the default unit in force.
    if (name != "unit" && name != "address" && name != "type" && name != "count" &&
        name != "word_order" && name != "plc") {
      Bad(origin, section, "unknown key " + name);
    }
    CSimpleIniCaseA::TNamesDepend all;
    ini.GetAllValues(section.c_str(), key.pItem, all);
    // More than one value here means the key was repeated in the section.
    if (all.size() != 1 || values.count(name) > 0) Bad(origin, section, name + " given twice");
    values[name] = all.front().pItem;
  }

  Symbol s;
  if (values.count("unit") > 0) {
    s.unit = Number(origin, section, "unit", values["unit"], 0, 255);
    // Number has let 0 to 255 through, so this takes out 248 to 254.
    if (s.unit > 247 && s.unit != 255) Bad(origin, section, "unit must be 0 to 247 or 255");
  }
  if (values.count("address") == 0) Bad(origin, section, "has no address");
  s.address = Number(origin, section, "address", values["address"], 0, kLastRegister);
  if (values.count("type") == 0) Bad(origin, section, "has no type (int16 or int32)");
  const std::string& type = values["type"];
  if (type == "int16") {
    s.type = RegisterType::kInt16;
  } else if (type == "int32") {
    s.type = RegisterType::kInt32;
  } else {
    Bad(origin, section, "type = \"" + type + "\" is neither int16 nor int32");
  }
  if (values.count("count") > 0) {
    // A count of 1 still sets the optional, which keeps a one-element array distinct from a scalar
    // although both have one element.
    s.count = Number(origin, section, "count", values["count"], 1, kLastRegister + 1);
  }
  if (values.count("word_order") > 0) {
    const std::string& order = values["word_order"];
    if (s.type != RegisterType::kInt32) Bad(origin, section, "word_order applies to int32 only");
    if (order == "high-first") {
      s.word_order = WordOrder::kHighFirst;
    } else if (order == "low-first") {
      s.word_order = WordOrder::kLowFirst;
    } else {
      Bad(origin, section, "word_order = \"" + order + "\" is neither high-first nor low-first");
    }
  }
  if (values.count("plc") > 0) {
    // The endpoint's own failure doesn't know the section, so it is raised again through Bad with
    // the section and origin in front.
    try {
      s.plc = ParseEndpoint(values["plc"]);
    } catch (const Fehler& f) {
      Bad(origin, section, "plc: " + f.Beschreibung());
    }
  }
  // Needs type and count settled first, as both enter Registers(). An int32 at 65535 would end at
  // 65536 and is refused; at 65534 it just fits.
  if (static_cast<long>(s.address) + s.Registers() - 1 > kLastRegister) {
    Bad(origin, section, "reaches beyond register " + std::to_string(kLastRegister));
  }
  return s;
}

// The PLC of a symbol as a key: its address without regard to case, empty for the default.
std::string PlcKey(const Symbol& s) {
  std::string key = s.plc ? s.plc->Name() : "";
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// Two variables of one unit of one PLC on a common register would overwrite each other.
void CheckOverlaps(const std::map<std::string, Symbol>& symbols, const std::string& origin) {
  std::vector<std::tuple<std::string, const std::string*, const Symbol*>> sorted;
  for (const auto& [name, s] : symbols) sorted.emplace_back(PlcKey(s), &name, &s);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<2>(a)->unit, std::get<2>(a)->address) <
           std::tie(std::get<0>(b), std::get<2>(b)->unit, std::get<2>(b)->address);
  });
  // Comparing neighbours is enough: within one PLC and unit the addresses ascend, and the first
  // overlap throws, so prev always reaches furthest so far. An int32 at 3 covers 3-4: a variable
  // at 4 is refused, one at 5 passes.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto& [prev_plc, prev_name, prev] = sorted[i - 1];
    const auto& [plc, name, s] = sorted[i];
    if (plc == prev_plc && s->unit == prev->unit &&
        s->address < prev->address + prev->Registers()) {
      Bad(origin, *name, "overlaps " + Range(*prev_name, *prev));
    }
  }
}

}  // namespace

SymbolTable SymbolTable::Parse(const std::string& text, const std::string& origin) {
  if (text.find('\0') != std::string::npos) {
    throw Fehler(kFehlerUngueltigerAufruf,
                 "symbol file " + origin + " is no ini text (it holds a NUL byte)", kSource);
  }
  CSimpleIniCaseA ini;
  ini.SetUnicode(true);
  // Must be set before LoadData. Without it SimpleIni keeps one value per key, and ReadSection
  // could not notice a repeated one.
  ini.SetMultiKey(true);
  if (ini.LoadData(text.data(), text.size()) < 0) {
    throw Fehler(kFehlerUngueltigerAufruf, "symbol file " + origin + " is no ini text", kSource);
  }
  SymbolTable table;
  table.origin_ = origin;
  CSimpleIniCaseA::TNamesDepend sections;
  ini.GetAllSections(sections);
  for (const auto& section : sections) {
    const std::string name = section.pItem;
    if (name.empty()) {
      // Keys before the first section belong to no variable.
      CSimpleIniCaseA::TNamesDepend keys;
      ini.GetAllKeys("", keys);
      if (!keys.empty())
        Bad(origin, name,
            "key " + std::string(keys.front().pItem) + " stands before the first section");
      continue;
    }
    table.symbols_[name] = ReadSection(ini, origin, name);
  }
  if (table.symbols_.empty()) {
    throw Fehler(kFehlerUngueltigerAufruf, "symbol file " + origin + " holds no variable", kSource);
  }
  CheckOverlaps(table.symbols_, origin);
  return table;
}

SymbolTable SymbolTable::Load(const std::filesystem::path& file) {
  std::error_code ec;
  std::ifstream in(file, std::ios::binary);
  // On Linux a directory can be opened as a stream, so is_open alone would let it through. The
  // overload with ec keeps is_directory from throwing its own exception.
  if (!in.is_open() || std::filesystem::is_directory(file, ec)) {
    throw Fehler(kFehlerDateiZugriff, "symbol file " + file.string() + " cannot be read", kSource);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), file.string());
}

std::vector<std::string> SymbolTable::Missing(const std::vector<std::string>& names) const {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    // The result itself serves as the record of names already reported: asked for X, A, X with
    // only A in the table, it returns a single X.
    if (Find(name) == nullptr && std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  return missing;
}

const Symbol* SymbolTable::Find(const std::string& name) const {
  const auto it = symbols_.find(name);
  // The pointer leads into this table's own map, so it must not outlive the table.
  return it == symbols_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::modbus
