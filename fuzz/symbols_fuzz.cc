// The Modbus symbol-file reader on a fuzzed file: it reads the file or refuses it with a
// Fehler naming the file; what it reads keeps the limits the format promises (units, registers
// within 0-65535, word order for int32 only) and no two variables of one unit share a register.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "fuzz_target.h"
#include "symbols.h"
#include "welt.h"

QUORVEL_FUZZ_TARGET(symbols) {
  using namespace quorvel;
  const std::string datei = (fuzz::WeltOrdner() / "symbols.ini").string();
  {
    std::ofstream out(datei, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  modbus::SymbolTable tabelle;
  std::string meldung;
  const bool gelesen = fuzz::Versuche(
      [&] {
        try {
          tabelle = modbus::SymbolTable::Load(datei);
        } catch (const Fehler& e) {
          meldung = e.Beschreibung();
          throw;
        }
      },
      {kFehlerUngueltigerAufruf});
  if (!gelesen) {
    fuzz::Pruefe(meldung.rfind("symbol file " + datei, 0) == 0,
                 "a refusal that does not name the file: " + meldung);
    return 0;
  }
  fuzz::Pruefe(tabelle.origin() == datei, "the table names another origin");

  // The variables are the file's sections, read as the reader reads them.
  CSimpleIniCaseA ini;
  ini.SetUnicode(true);
  ini.SetMultiKey(true);
  fuzz::Pruefe(ini.LoadData(reinterpret_cast<const char*>(data), size) >= 0,
               "a table from a text that is no ini text");
  CSimpleIniCaseA::TNamesDepend sektionen;
  ini.GetAllSections(sektionen);
  std::vector<std::pair<std::string, const modbus::Symbol*>> symbole;
  for (const auto& sektion : sektionen) {
    const std::string name = sektion.pItem;
    if (name.empty()) continue;
    const modbus::Symbol* s = tabelle.Find(name);
    fuzz::Pruefe(s != nullptr, "section [" + name + "] has no variable");
    symbole.emplace_back(name, s);
  }
  fuzz::Pruefe(symbole.size() == tabelle.size(), "the table holds variables the file does not");

  for (const auto& [name, s] : symbole) {
    fuzz::Pruefe((s->unit >= 0 && s->unit <= 247) || s->unit == 255,
                 "[" + name + "] unit " + std::to_string(s->unit));
    fuzz::Pruefe(s->address >= 0 && s->Elements() >= 1 &&
                     static_cast<long>(s->address) + s->Registers() - 1 <= 65535,
                 "[" + name + "] reaches beyond register 65535");
    fuzz::Pruefe(
        s->type == modbus::RegisterType::kInt32 || s->word_order == modbus::WordOrder::kHighFirst,
        "[" + name + "] a word order for an int16");
  }
  // Every pair, not only neighbours: the reader's own check may take a shortcut.
  for (std::size_t i = 0; i < symbole.size(); ++i) {
    for (std::size_t k = i + 1; k < symbole.size(); ++k) {
      const modbus::Symbol& a = *symbole[i].second;
      const modbus::Symbol& b = *symbole[k].second;
      fuzz::Pruefe(a.unit != b.unit || a.address + a.Registers() <= b.address ||
                       b.address + b.Registers() <= a.address,
                   "[" + symbole[i].first + "] and [" + symbole[k].first + "] share a register");
    }
  }
  return 0;
}
