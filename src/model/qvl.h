// QVL: the station-link control. One instance per inspection station.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kennzahlen.h"
#include "base/wert.h"
#include "model/platform.h"
#include "model/records.h"

namespace quorvel {

class DataAccess;

// Dispatch ids of the control's members, for hosts that call late.
inline constexpr std::int32_t kDispIdTerminate = 0x68030000;
inline constexpr std::int32_t kDispIdAbsoluteHoehe = 0x68030001;
inline constexpr std::int32_t kDispIdInit = 0x68030002;
inline constexpr std::int32_t kDispIdRefresh = 0x68030003;
inline constexpr std::int32_t kDispIdStart = 0x68030004;

// The control. Creation sets Kennung and nothing else; destruction runs the teardown.
// Every member and every event handler returns normally: failures are reported to the
// error-message service, never thrown to the host. All calls come on the one
// user-interface thread; the host delivers the events below through its event pump.
class QVL {
 public:
  QVL(Platform platform, Panel panel);
  ~QVL();
  QVL(const QVL&) = delete;
  QVL& operator=(const QVL&) = delete;

  // --- members -------------------------------------------------------------------------
  // The arguments are only read, and the values assigned are never looked at: a host that
  // passes them by reference gets them back unchanged.
  void Init(std::int16_t Nummer, std::int16_t AktuelleMaschine,
            const std::string& MaschinenBezeichnung, Flag value);
  std::int32_t AbsoluteHoehe();
  void Start(Flag value);
  void Refresh(Flag value);
  void Terminate(Flag value);

  // Late call by dispatch id: property put for Init (Nummer, AktuelleMaschine,
  // MaschinenBezeichnung, value), Start, Refresh, Terminate (value); property get for
  // AbsoluteHoehe. Returns the result (empty for a put); the arguments are not written back.
  // An unknown id or wrong arguments give a failure 438 or 13, reported like a failing
  // member; nothing is thrown.
  Wert Invoke(std::int32_t dispid, const std::vector<Wert>& args);

  // --- event handlers ------------------------------------------------------------------
  void Timer_Timer();
  void CommandReset_Click();
  void CommandLogFile_Click();
  void CommandLevel_Click();
  void VWLanguage_LanguageChange(std::int32_t Sprachwert);
  void KMX_ObjDataAccess_Notify(std::string Item);

  // --- the instance's state, for hosts, tests and the simulator ---------------------------
  const InstanzDaten& Instanz() const { return Instanz_; }
  const StationsDaten& Station() const { return Station_; }
  const StationsDaten& StationAlt() const { return StationAlt_; }
  const KanalTabelle& Kanaele() const { return Kanaele_; }
  const std::shared_ptr<DataAccess>& KMX_ObjDataAccess() const { return KMX_ObjDataAccess_; }
  const Panel& panel() const { return panel_; }
  // What the control has moved and met so far.
  const Kennzahlen& kennzahlen() const { return kennzahlen_; }
  // The settings file: the component folder, its base name and ".ini".
  std::string SettingsFile() const;

 private:
  // True once the teardown has begun (Terminate or destruction); never false again.
  bool Beendet() const { return Instanz_.Beenden != kFalsch; }
  // Procedures of the control used by the step machine.
  void SchrittStart();
  void SchrittNeueVerbindung(const std::string& Prozedur);
  // Teardown: `prozedur` is the tag under which a failure of its first three steps is
  // reported (Terminate's, or the destruction's).
  void Abbau(const std::string& prozedur);
  // While connected: withdraws the item registrations and releases the three server objects
  // in their order, skipping whatever fails. Verbunden is left to the caller.
  void VerbindungFreigeben();
  // Assigns the data-access object and subscribes to its notifications (nothing ends it).
  void SetzeDatenzugriff(std::shared_ptr<DataAccess> zugriff);

  // The steps of Init (init.cc) and of one tick of the cycle timer (timer.cc), each with the
  // trap of its procedure.
  class Einrichtung;
  class Takt;

  Platform platform_;
  Panel panel_;
  StationsDaten Station_;
  StationsDaten StationAlt_;
  KanalTabelle Kanaele_;
  InstanzDaten Instanz_;
  std::shared_ptr<DataAccess> KMX_ObjDataAccess_;
  Kennzahlen kennzahlen_;
  // The tags of the cycle timer's tick and of the server's announcement, put together once:
  // Kennung is set at creation.
  std::string takt_tag_;
  std::string notify_tag_;
  // Bumped when the control goes away, so a queued notification finds it gone.
  std::shared_ptr<bool> lebt_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
