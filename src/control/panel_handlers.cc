// The handlers of the log-level button, the log-file button and the language change.
#include "control/panel_handlers.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "base/wert.h"
#include "display/language.h"
#include "display/status_lines.h"
#include "model/platform.h"
#include "model/qvl.h"
#include "settings/m_global.h"
#include "settings/m_service.h"

namespace quorvel {
namespace {

constexpr std::int16_t kHoechsterLevel = 3;

}  // namespace

void QVL::CommandLevel_Click() {
  const KennzahlenBereich bereich(kennzahlen_);
  Trap trap(MGlobal::Melden(Instanz_.Kennung + ".CommandLevel_Click"));
  // A level of 32767 from the settings file overflows; the wrap below still brings it to 0.
  trap([&] {
    const std::int32_t naechster = std::int32_t{Instanz_.LogfileLevel} + 1;
    if (naechster > std::numeric_limits<std::int16_t>::max()) Raise(kFehlerUeberlauf);
    Instanz_.LogfileLevel = static_cast<std::int16_t>(naechster);
  });
  trap([&] {
    if (Instanz_.LogfileLevel > kHoechsterLevel) Instanz_.LogfileLevel = 0;
  });
  trap([&] { Objekt(panel_.CommandLevel).SetCaption(std::to_string(Instanz_.LogfileLevel)); });
  trap([&] {
    MService::SaveIni(Wert::Integer(Instanz_.LogfileLevel), "General", "LogfileLevel",
                      SettingsFile(), platform_.message_box.get());
  });
}

void QVL::CommandLogFile_Click() {
  const KennzahlenBereich bereich(kennzahlen_);
  Trap trap(MGlobal::Melden(Instanz_.Kennung + ".CommandLogFile_Click"));
  trap([&] { Objekt(panel_.CommandLogFile).SetBackColor(kHellgrau); });
  // The viewer gets the log's name as one argument of its own, whatever blanks it holds.
  // Without a viewer there is nothing to start, as with a viewer that cannot be started.
  trap([&] {
    if (platform_.viewer.empty()) return;
    std::vector<std::string> befehl = platform_.viewer;
    befehl.push_back(Instanz_.LogfileName);
    Ox_Modul::StarteUndWarte(befehl, platform_.launcher.get(), Instanz_);
  });
}

void QVL::VWLanguage_LanguageChange(std::int32_t) {
  const KennzahlenBereich bereich(kennzahlen_);
  const std::string tag = Instanz_.Kennung + ".VWLanguage_LanguageChange";
  Trap trap(MGlobal::Melden(tag));
  bool vor_init = false;
  trap([&] { vor_init = Station_.InitErfolgt != kWahr; });
  if (vor_init) return;

  std::string schluessel;
  trap([&] {
    schluessel = "@Quorvel." + Station_.MaschinenBezeichnung + ".Part" +
                 std::to_string(Station_.Nummer) + ".0";
  });
  trap([&] {
    const std::string text = Objekt(panel_.VWLanguage).HeadingText(schluessel);
    Objekt(panel_.Überschrift).SetText(Instanz_.InstanzName + " - " + text);
  });
  // Both lines again in the new language; the labels follow at the next refresh.
  trap([&] {
    Ox_Modul::SetzeFehlerZeile(Instanz_.FehlerZeileText, Instanz_.FehlerZeileZeit,
                               Instanz_.FehlerZeileNummer, -1, kWahr, Instanz_, tag,
                               panel_.VWLanguage.get());
  });
  trap([&] {
    Ox_Modul::SetzeKommZeile(Instanz_.KommZeileText, Instanz_.KommZeileZeit, -1, kWahr, Instanz_,
                             tag, panel_.VWLanguage.get());
  });
}

namespace Ox_Modul {

void StarteUndWarte(const std::vector<std::string>& Befehl, ProcessLauncher* Starter,
                    const InstanzDaten& Instanz) {
  ProcessLauncher& launcher = Objekt(Starter);
  const ProcessLauncher::Handle prozess = launcher.Start(Befehl);
  if (prozess == -1) return;
  // Waiting events run after every step, so the panel, the timer and the server's
  // notifications stay alive while the viewer is open; a second press nests here.
  bool beendet = false;
  do {
    beendet = launcher.Wait(prozess, 100);
    Turn(Instanz);
  } while (!beendet);
}

}  // namespace Ox_Modul

}  // namespace quorvel
