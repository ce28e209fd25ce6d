// A station record with one configured channel on the simulated world, for the transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/namen.h"
#include "exchange/transfer.h"
#include "station.h"

namespace quorvel::testing {

// The names of station 3 of designation M7, as Init derives them.
namespace m7 {
using Strings = std::vector<std::string>;
inline constexpr auto kInt = Wert::ElementTyp::Integer;
inline constexpr auto kLong = Wert::ElementTyp::Long;
inline const KanalNamen kKanal = NamenDerStation("M7", 3).Kanal;
inline const std::string kToPlc = kKanal.ItemToPlc;
inline const std::string kFromPlc = kKanal.ItemFromPlc;
inline const std::string kDatazs = kKanal.VarDatazs;
inline const std::string kDatazsauf = kKanal.VarDatazsauf;
inline const std::string kDatavs = kKanal.VarDatavs;
inline const std::string kDatavsauf = kKanal.VarDatavsauf;
}  // namespace m7

class TransferTest : public WorldTest {
 public:
  // An array of `anzahl` elements, element j holding basis + j.
  static Wert Zahlen(Wert::ElementTyp typ, int anzahl, int basis) {
    Wert w = Wert::Feld(typ, anzahl);
    for (int j = 0; j < anzahl; ++j) w.SetzeElement(j, Wert::Long(basis + j));
    return w;
  }
  // A server record with the counter words `hoch` and `tief` and 100 + j in the others.
  static Wert Satz(int hoch, int tief, int anzahl = 40,
                   Wert::ElementTyp typ = Wert::ElementTyp::Integer) {
    Wert w = Zahlen(typ, anzahl, 100);
    w.SetzeElement(0, Wert::Long(hoch));
    w.SetzeElement(1, Wert::Long(tief));
    return w;
  }

 protected:
  void SetUp() override {
    WorldTest::SetUp();
    PrepareInstanz();
    instanz.LogfileLevel = 3;
    instanz.Zustand = kZustandVerbunden;
    instanz.Schritt = kSchrittDaten;
    instanz.SchrittZaehler = 7;
    zugriff = world->server->CreateDataAccess();
    zugriff->OpenAccess();
    world->server->SetItem(kanal().ItemFromPlc, Zahlen(Wert::ElementTyp::Integer, 40, 500));
    // Record counter 5 (element 0, the controller counts in 16 bits).
    world->server->SetItem(kanal().ItemToPlc, Satz(5, 0));
    world->controller->Set(kanal().VarDatavs, Zahlen(Wert::ElementTyp::Integer, 40, 300));
    world->controller->Set(kanal().VarDatazs, Zahlen(Wert::ElementTyp::Integer, 40, 0));
    world->controller->Set(kanal().VarDatazsauf, Wert::Integer(0));
    world->controller->Set(kanal().VarDatavsauf, Wert::Integer(0));
    world->recorder.Clear();
  }

  // The data-access object records its release in the world, so it goes first.
  void TearDown() override {
    zugriff.reset();
    WorldTest::TearDown();
  }

  DatenKanal& kanal() { return kanaele(1); }

  void KmxToPlc(const std::string& item = "All") {
    Ox_Modul::DatenKMXtoPLC(item, zugriff.get(), instanz, kanaele, world->kit.get(), kTag);
  }
  void PlcToKmx() {
    Ox_Modul::DatenPLCtoKMX(zugriff.get(), instanz, kanaele, world->kit.get(), kTag);
  }

  // Texts of the log lines of one kind ("T", "K", "E").
  std::vector<std::string> Zeilen(const std::string& art) const {
    std::vector<std::string> out;
    for (const std::string& zeile : LogLines()) {
      if (zeile.compare(0, art.size() + 2, art + "; ") != 0) continue;
      std::size_t pos = 0;
      for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
        pos = zeile.find("; ", pos);
        if (pos != std::string::npos) pos += 2;
      }
      out.push_back(pos == std::string::npos ? zeile : zeile.substr(pos));
    }
    return out;
  }
  // The procedure part of every report so far (what follows the last "###").
  std::vector<std::string> Prozeduren() const {
    std::vector<std::string> out;
    for (const auto& r : world->errors->reports)
      out.push_back(r.text.substr(r.text.rfind("###") + 3));
    return out;
  }
  std::vector<double> Nummern() const {
    std::vector<double> out;
    for (const auto& r : world->errors->reports) out.push_back(r.nummer);
    return out;
  }

  const std::string kTag = "Quorvel.Timer_Timer";
  std::shared_ptr<DataAccess> zugriff;
};

}  // namespace quorvel::testing
