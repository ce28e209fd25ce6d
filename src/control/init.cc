// Init: derives every name and setting of the station, opens the log and starts the cycle.
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "base/datei.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "base/wert.h"
#include "control/namen.h"
#include "display/language.h"
#include "display/log.h"
#include "model/component_location.h"
#include "model/qvl.h"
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

}  // namespace

// Init's steps in their order. Only the statements that can fail run under the trap: reading
// a setting, using a panel control or the component's folder, writing the log.
class QVL::Einrichtung {
 public:
  explicit Einrichtung(QVL& q)
      : q_(q),
        i_(q.Instanz_),
        tag_(i_.Kennung + ".InitLet"),
        trap_(MGlobal::Melden(tag_ + " " + meldetext_)) {}

  void Einstellungen() {
    trap_([&] { i_.LogfilePath = Text("LogfilePath"); });
    trap_([&] {
      if (i_.LogfilePath.empty()) i_.LogfilePath = Objekt(q_.platform_.location).Folder().string();
    });
    Zahl("LogfileSize", i_.LogfileSize, 1, kStandardLogfileSize);
    Zahl("LogfileLevel", i_.LogfileLevel, 0, 0);
    trap_([&] { Objekt(q_.panel_.CommandLevel).SetCaption(std::to_string(i_.LogfileLevel)); });
    Zahl("TimerNewConnection", i_.TimerNewConnection, 0, kStandardTimerNewConnection);
    Zahl("TimerTestConnection", i_.TimerTestConnection, 0, kStandardTimerTestConnection);
    Zahl("TimerTimeOut", i_.TimerTimeOut, 0, kStandardTimerTimeOut);
  }

  // The panel references and the station as the host names it.
  void Station(std::int16_t Nummer, std::int16_t AktuelleMaschine, const std::string& mb) {
    i_.ShapeKomm = q_.panel_.ShapeKomm;
    i_.KommText = q_.panel_.KommText;
    i_.FehlerText = q_.panel_.FehlerText;
    i_.CommandLogFile = q_.panel_.CommandLogFile;
    q_.Station_.AktuelleMaschine = AktuelleMaschine;
    q_.Station_.MaschinenBezeichnung = mb;
    q_.Station_.Nummer = Nummer;
    q_.Station_.InitErfolgt = kWahr;
  }

  void Namen(std::int16_t Nummer, const std::string& mb) {
    const StationsNamen namen = NamenDerStation(mb, Nummer);
    i_.InstanzName = namen.InstanzName;
    i_.AnzahlKanaele = 1;
    trap_([&] { Einrichten(q_.Kanaele_(1), namen.Kanal); });
    i_.VarZustand = namen.VarZustand;
    MGlobal::Global().MeldungU = "Vantrel - Quorvel " + std::to_string(Nummer);
    // Folder, separator, name: a separator at the end of the folder stays where it is.
    i_.LogfileName = i_.LogfilePath + kTrenner + namen.LogDatei;
    // Temporary files that a write cut off in an earlier run left beside the settings file
    // and the log: the next write would replace them, but that may be long in coming.
    Trap aufraeumen(Ignorieren());
    aufraeumen([&] { EntferneTemp(q_.SettingsFile()); });
    aufraeumen([&] { EntferneTemp(i_.LogfileName); });
    MGlobal::Global().MeldungB = kWahr;
    MGlobal::Global().MeldungF = 33023;
  }

  // The start block of the log: the marker, the instance and every channel's settings, in
  // one append (a dozen lines, each with its own open and close, cost most of an Init).
  void LogAnfang() {
    std::vector<std::string> zeilen = {"", kStartMarke, i_.InstanzName};
    const int anzahl = i_.AnzahlKanaele;
    for (int k = 1; k <= anzahl; ++k) {
      trap_([&] {
        const DatenKanal& kanal = q_.Kanaele_(k);
        for (const std::string& zeile :
             {kanal.Name, std::to_string(kanal.Dimension), kanal.ItemFromPlc, kanal.ItemToPlc,
              kanal.VarDatazs, kanal.VarDatazsauf, kanal.VarDatavs, kanal.VarDatavsauf}) {
          zeilen.push_back(zeile);
        }
      });
    }
    zeilen.emplace_back();
    trap_([&] { Ox_Modul::SchreibeLogZeilen(zeilen, "T", 0, i_, "Init"); });
  }

  // The control's height, and the panel texts in the current language, as if the language
  // had just been switched.
  void Panel() {
    trap_([&] { i_.AbsoluteHoehe = Wert::Double(Objekt(q_.panel_.hoehe)()).AlsLong(); });
    trap_([&] {
      q_.VWLanguage_LanguageChange(Objekt(q_.panel_.VWLanguage).CurrentLanguage().AlsLong());
    });
  }

  // The step machine from its start step; the first tick runs at once and enables the cycle
  // timer at its end.
  void Starten() {
    i_.Schritt = kSchrittStart;
    i_.SchrittZaehler = 0;
    trap_([&] {
      if (i_.Beenden == kFalsch) q_.Timer_Timer();
    });
  }

 private:
  std::string Text(const char* schluessel) {
    return MService::LoadIniString(kSektion, schluessel, q_.SettingsFile(), false,
                                   q_.platform_.message_box.get());
  }

  // A number of the settings into `ziel`; below `kleinster` (a missing entry reads as -1) it
  // is `standard`. A failed read leaves `ziel` as it was, and the rule applies to that.
  template <class T>
  void Zahl(const char* schluessel, T& ziel, std::type_identity_t<T> kleinster,
            std::type_identity_t<T> standard) {
    trap_([&] {
      ziel = MService::LoadIniInteger(kSektion, schluessel, q_.SettingsFile(), false,
                                      q_.platform_.message_box.get());
    });
    if (ziel < kleinster) ziel = standard;
  }

  QVL& q_;
  InstanzDaten& i_;
  const std::string tag_;
  // The reports carry the tag, one blank and a detail text that Init never fills.
  const std::string meldetext_;
  Trap trap_;
};

void QVL::Init(std::int16_t Nummer, std::int16_t AktuelleMaschine,
               const std::string& MaschinenBezeichnung, Flag) {
  const KennzahlenBereich bereich(kennzahlen_);
  Einrichtung init(*this);
  init.Einstellungen();
  init.Station(Nummer, AktuelleMaschine, MaschinenBezeichnung);
  init.Namen(Nummer, MaschinenBezeichnung);
  init.LogAnfang();
  init.Panel();
  init.Starten();
}

}  // namespace quorvel
