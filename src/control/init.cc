// Init: derives every name and setting of the station, opens the log and starts the cycle.
#include <cmath>
#include <filesystem>
#include <string>

#include "base/datei.h"
#include "base/fehler.h"
#include "base/trap.h"
#include "base/wert.h"
#include "control/component_location.h"
#include "control/qvl.h"
#include "display/language.h"
#include "display/log.h"
#include "settings/m_global.h"
#include "settings/m_service.h"

namespace quorvel {
namespace {

constexpr const char* kSektion = "General";

// Defaults for settings that are missing or out of range.
constexpr std::int32_t kStandardLogfileSize = 100;
constexpr std::int16_t kStandardTimerNewConnection = 300;
constexpr std::int16_t kStandardTimerTestConnection = 10;
constexpr std::int16_t kStandardTimerTimeOut = 3;

constexpr char kTrenner = std::filesystem::path::preferred_separator;

constexpr const char* kStartMarke = "######################## START #########################";

// The designation as it may stand in a file name: a "/" or a NUL would leave the log folder
// (or cut the name), so both become "_". Only the log file's name uses this form.
std::string DateinamenTeil(std::string mb) {
  for (char& c : mb) {
    if (c == '/' || c == '\0') c = '_';
  }
  return mb;
}

// Name of a controller variable of the designation: "Ch1." MB "_T_qvl<.m" MB ending.
std::string Variablenname(const std::string& mb, const std::string& endung) {
  return "Ch1." + mb + "_T_qvl<.m" + mb + endung;
}

}  // namespace

void QVL::Init(std::int16_t Nummer, std::int16_t AktuelleMaschine,
               const std::string& MaschinenBezeichnung, Flag) {
  const std::string tag = Instanz_.Kennung + ".InitLet";
  // The reports carry the tag, one blank and a detail text that Init never fills.
  const std::string meldetext;
  Trap trap(MGlobal::Melden(tag + " " + meldetext));

  auto ini_text = [&](const char* schluessel) {
    return MService::LoadIniString(kSektion, schluessel, SettingsFile(), false,
                                   platform_.message_box.get());
  };
  auto ini_zahl = [&](const char* schluessel) {
    return MService::LoadIniInteger(kSektion, schluessel, SettingsFile(), false,
                                    platform_.message_box.get());
  };
  auto ordner = [&]() -> std::filesystem::path {
    if (!platform_.location) Raise(kFehlerObjektFehlt);
    return platform_.location->Folder();
  };

  // Settings.
  trap([&] { Instanz_.LogfilePath = ini_text("LogfilePath"); });
  trap([&] {
    if (Instanz_.LogfilePath.empty()) Instanz_.LogfilePath = ordner().string();
  });
  trap([&] { Instanz_.LogfileSize = ini_zahl("LogfileSize"); });
  trap([&] {
    if (Instanz_.LogfileSize <= 0) Instanz_.LogfileSize = kStandardLogfileSize;
  });
  trap([&] { Instanz_.LogfileLevel = ini_zahl("LogfileLevel"); });
  trap([&] {
    if (Instanz_.LogfileLevel <= 0) Instanz_.LogfileLevel = 0;
  });
  trap([&] {
    if (!panel_.CommandLevel) Raise(kFehlerObjektFehlt);
    panel_.CommandLevel->SetCaption(std::to_string(Instanz_.LogfileLevel));
  });
  trap([&] { Instanz_.TimerNewConnection = ini_zahl("TimerNewConnection"); });
  trap([&] {
    if (Instanz_.TimerNewConnection < 0) Instanz_.TimerNewConnection = kStandardTimerNewConnection;
  });
  trap([&] { Instanz_.TimerTestConnection = ini_zahl("TimerTestConnection"); });
  trap([&] {
    if (Instanz_.TimerTestConnection < 0) {
      Instanz_.TimerTestConnection = kStandardTimerTestConnection;
    }
  });
  trap([&] { Instanz_.TimerTimeOut = ini_zahl("TimerTimeOut"); });
  trap([&] {
    if (Instanz_.TimerTimeOut < 0) Instanz_.TimerTimeOut = kStandardTimerTimeOut;
  });

  // Panel references and the station.
  trap([&] { Instanz_.ShapeKomm = panel_.ShapeKomm; });
  trap([&] { Instanz_.KommText = panel_.KommText; });
  trap([&] { Instanz_.FehlerText = panel_.FehlerText; });
  trap([&] { Instanz_.CommandLogFile = panel_.CommandLogFile; });
  trap([&] { Station_.AktuelleMaschine = AktuelleMaschine; });
  trap([&] { Station_.MaschinenBezeichnung = MaschinenBezeichnung; });
  trap([&] { Station_.Nummer = Nummer; });
  trap([&] { Station_.InitErfolgt = kWahr; });

  // Names. The station number keeps its sign: -3 gives "-3".
  const std::string& mb = MaschinenBezeichnung;
  const std::string nr = std::to_string(Nummer);
  trap([&] { Instanz_.InstanzName = mb + "_Quorvel_" + nr; });
  trap([&] { Instanz_.AnzahlKanaele = 1; });
  trap([&] { Kanaele_(1).Name = "Data"; });
  trap([&] { Kanaele_(1).Dimension = 39; });
  trap([&] { Kanaele_(1).ItemFromPlc = Instanz_.InstanzName + "\\Data_FromPlc"; });
  trap([&] { Kanaele_(1).ItemToPlc = Instanz_.InstanzName + "\\Data_ToPlc"; });
  trap([&] { Kanaele_(1).VarDatazs = Variablenname(mb, "_qvl_datazs>"); });
  trap([&] { Kanaele_(1).VarDatazsauf = Variablenname(mb, "_qvl_datazsauf>"); });
  trap([&] { Kanaele_(1).VarDatavs = Variablenname(mb, "_qvl_datavs>"); });
  trap([&] { Kanaele_(1).VarDatavsauf = Variablenname(mb, "_qvl_datavsauf>"); });
  trap([&] { Instanz_.VarZustand = Variablenname(mb, "_qvl_zustand>"); });
  trap([&] { MGlobal::Global().MeldungU = "Vantrel - Quorvel " + nr; });
  // Folder, separator, name: a separator at the end of the folder stays where it is.
  trap([&] {
    Instanz_.LogfileName = Instanz_.LogfilePath + kTrenner + Instanz_.Kennung + "-" +
                           DateinamenTeil(mb) + "_" + nr + ".log";
  });
  // Temporary files that a write cut off in an earlier run left beside the settings file
  // and the log: the next write would replace them, but that may be long in coming.
  Trap aufraeumen(Ignorieren());
  aufraeumen([&] { EntferneTemp(SettingsFile()); });
  aufraeumen([&] { EntferneTemp(Instanz_.LogfileName); });
  trap([&] { MGlobal::Global().MeldungB = kWahr; });
  trap([&] { MGlobal::Global().MeldungF = 33023; });

  // The start block of the log.
  auto log = [&](const std::string& text) {
    trap([&] { Ox_Modul::SchreibeLogZeile(text, "T", 0, Instanz_, "Init"); });
  };
  log("");
  log(kStartMarke);
  log(Instanz_.InstanzName);
  const int anzahl = Instanz_.AnzahlKanaele;
  for (int k = 1; k <= anzahl; ++k) {
    trap([&] {
      const DatenKanal& kanal = Kanaele_(k);
      for (const std::string& zeile :
           {kanal.Name, std::to_string(kanal.Dimension), kanal.ItemFromPlc, kanal.ItemToPlc,
            kanal.VarDatazs, kanal.VarDatazsauf, kanal.VarDatavs, kanal.VarDatavsauf}) {
        log(zeile);
      }
    });
  }
  log("");

  trap([&] {
    if (!panel_.hoehe) Raise(kFehlerObjektFehlt);
    Instanz_.AbsoluteHoehe = Wert::Double(panel_.hoehe()).AlsLong();
  });
  // The panel texts in the current language, as if the language had just been switched.
  trap([&] {
    if (!panel_.VWLanguage) Raise(kFehlerObjektFehlt);
    VWLanguage_LanguageChange(panel_.VWLanguage->CurrentLanguage().AlsLong());
  });
  trap([&] { Instanz_.Schritt = 10; });
  trap([&] { Instanz_.SchrittZaehler = 0; });
  // The first tick runs at once and enables the cycle timer at its end.
  trap([&] {
    if (Instanz_.Beenden == kFalsch) Timer_Timer();
  });
}

}  // namespace quorvel
