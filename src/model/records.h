// The records a control instance keeps: station, data channels and the instance record, with
// the clock and event pump the instance's procedures work with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/fehler.h"
#include "base/wert.h"
#include "model/widgets.h"

namespace quorvel {

class Clock;
class EventPump;
class ServerHandle;
class StatusAccess;

// Flags hold -1 (true) or 0 (false).
using Flag = std::int16_t;
inline constexpr Flag kWahr = -1;
inline constexpr Flag kFalsch = 0;

struct StationsDaten {
  std::int16_t Nummer = 0;
  std::int16_t AktuelleMaschine = 0;
  std::string MaschinenBezeichnung;
  std::int16_t Status = 0;
  Flag InitErfolgt = kFalsch;
};

struct DatenKanal {
  std::string Name;
  std::string VarDatavsauf;
  std::string VarDatazsauf;
  std::string VarDatavs;
  std::string VarDatazs;
  std::string ItemFromPlc;
  std::string ItemToPlc;
  std::int16_t Dimension = 0;
  Wert DatenFromPlc;
  Wert DatenToPlc;
  Wert DatenVs;
  Wert DatenZs;

  // ItemToPlc in capitals, as Gross gives it, for the case-blind choice of the channel. Made
  // when the channel is set up and again only when ItemToPlc has changed since.
  const std::string& ItemToPlcGross() const;

 private:
  mutable std::string item_to_plc_von_;  // the ItemToPlc that item_to_plc_gross_ was made of
  mutable std::string item_to_plc_gross_;
};

// A table of five entries indexed 1 to 5; any other index raises 9.
template <class T>
class Tabelle5 {
 public:
  T& operator()(int k) { return eintraege_[Index(k)]; }
  const T& operator()(int k) const { return eintraege_[Index(k)]; }

 private:
  static std::size_t Index(int k) {
    if (k < 1 || k > 5) Raise(kFehlerIndex);
    return static_cast<std::size_t>(k - 1);
  }

  std::array<T, 5> eintraege_{};
};

// The data channels, indexed 1 to 5 as Tabelle5 (any other index raises 9), each made when
// first written to; one never written to reads as a fresh channel. Init sets up one channel,
// and four unused ones would cost every station some 2 KB.
class KanalTabelle {
 public:
  KanalTabelle() = default;
  KanalTabelle(const KanalTabelle& andere) { *this = andere; }
  KanalTabelle& operator=(const KanalTabelle& andere) {
    for (std::size_t i = 0; i < eintraege_.size(); ++i) {
      const auto& e = andere.eintraege_[i];
      eintraege_[i] = e ? std::make_unique<DatenKanal>(*e) : nullptr;
    }
    return *this;
  }
  KanalTabelle(KanalTabelle&&) noexcept = default;
  KanalTabelle& operator=(KanalTabelle&&) noexcept = default;
  ~KanalTabelle() = default;

  DatenKanal& operator()(int k) {
    std::unique_ptr<DatenKanal>& e = eintraege_[Index(k)];
    if (!e) e = std::make_unique<DatenKanal>();
    return *e;
  }
  const DatenKanal& operator()(int k) const {
    const std::unique_ptr<DatenKanal>& e = eintraege_[Index(k)];
    return e ? *e : Frisch();
  }

 private:
  static std::size_t Index(int k) {
    if (k < 1 || k > 5) Raise(kFehlerIndex);
    return static_cast<std::size_t>(k - 1);
  }
  static const DatenKanal& Frisch() {
    static const DatenKanal frisch;
    return frisch;
  }

  std::array<std::unique_ptr<DatenKanal>, 5> eintraege_;
};

// What the instance's procedures need of the outside world: the clock and the event pump.
// The host's gathering of ports (Platform) holds them first.
struct ClockAndPump {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<EventPump> pump;
};

// The communication states the instance record holds in Zustand.
inline constexpr std::int16_t kZustandStart = 0;           // start step, nothing known yet
inline constexpr std::int16_t kZustandVerbunden = 1;       // connected, server status good
inline constexpr std::int16_t kZustandWarten = 2;          // waiting for a new connection
inline constexpr std::int16_t kZustandAufbauFehler = 3;    // set-up or status query failed
inline constexpr std::int16_t kZustandStatusSchlecht = 4;  // the server reports a bad status
inline constexpr std::int16_t kZustandDatenFehler = 5;     // a data transfer failed

// The steps of the step machine the instance record holds in Schritt.
inline constexpr std::int16_t kSchrittStart = 10;
inline constexpr std::int16_t kSchrittNeueVerbindung = 20;
inline constexpr std::int16_t kSchrittDaten = 30;
inline constexpr std::int16_t kSchrittTest = 40;

struct InstanzDaten {
  std::int16_t AnzahlKanaele = 0;
  std::shared_ptr<ServerHandle> ServerObjekt;
  std::shared_ptr<StatusAccess> ServerStatusObjekt;
  Flag Verbunden = kFalsch;
  std::int16_t FehlerStatus = 0;
  std::int16_t Zustand = 0;
  std::string Kennung = "Quorvel";
  Flag Beenden = kFalsch;
  std::string FehlerZeileText;
  std::string FehlerZeileIndexText;
  std::string FehlerZeileAnzeige;
  std::string FehlerZeileIndex;
  std::string FehlerZeileIndexAlt;
  double FehlerZeileZeit = 0;
  std::int16_t FehlerZeileNummer = 0;
  std::string KommZeileText;
  std::string KommZeileIndexText;
  std::string KommZeileAnzeige;
  std::string KommZeileIndex;
  std::string KommZeileIndexAlt;
  double KommZeileZeit = 0;
  std::string InstanzName;
  std::shared_ptr<Shape> ShapeKomm;
  std::shared_ptr<Label> KommText;
  std::shared_ptr<Label> FehlerText;
  std::shared_ptr<PushButton> CommandLogFile;
  std::string LogfilePath;
  std::string LogfileName;
  std::int32_t LogfileSize = 0;
  std::int16_t LogfileLevel = 0;
  std::int32_t AbsoluteHoehe = 0;
  std::int16_t TimerNewConnection = 0;
  std::int16_t TimerTestConnection = 0;
  std::int16_t TimerTimeOut = 0;
  Tabelle5<double> AuftragVsAlt;
  std::int16_t Schritt = 0;
  std::int16_t SchrittZaehler = 0;
  Flag AlleSenden = kFalsch;
  std::string VarZustand;

  // Not a field of the record's original layout: the clock and the event pump the instance
  // works with, set at creation, never nothing for a created control.
  const ClockAndPump* Welt = nullptr;
};

// The instance's clock and pump; each raises 91 when the instance has no Welt, or its Welt
// has no clock (pump).
double JetztDatum(const InstanzDaten& Instanz);  // date and time now
double JetztZeit(const InstanzDaten& Instanz);   // time of day now (the run-time's Time)
void Turn(const InstanzDaten& Instanz);          // let waiting events run once

}  // namespace quorvel
