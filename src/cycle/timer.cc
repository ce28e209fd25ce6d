// The cycle step machine: one step per tick of the cycle timer.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/event_pump.h"
#include "base/fehler.h"
#include "base/trap.h"
#include "control/platform.h"
#include "control/qvl.h"
#include "cycle/status.h"
#include "display/log.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "settings/m_global.h"

namespace quorvel {
namespace {

// The lines the step machine sets on the communication and error lines.
constexpr const char* kStartZeile = "$$$@Vantrel.System.11$$$";
constexpr const char* kVerbindenZeile = "$$$@Vantrel.System.12$$$";
constexpr const char* kTestZeile = "$$$@Vantrel.System.13$$$";
constexpr const char* kVerbundenZeile = "$$$@Vantrel.System.14$$$";
constexpr const char* kVerbindungFehlerZeile = "$$$@Vantrel.Status.4$$$";
constexpr const char* kZaehlTrenner = " : ";

// Countdown lines never reach the log; lines that mark a change of step are handed to it.
constexpr std::int16_t kNieLoggen = -1;
constexpr std::int16_t kLoggen = 0;
constexpr std::int16_t kFehlerNrVerbindung = 4;

// Integer arithmetic of the counters: a result outside 16 bits is an overflow.
std::int16_t Ganzzahl(std::int32_t wert) {
  if (wert < INT16_MIN || wert > INT16_MAX) Raise(kFehlerUeberlauf);
  return static_cast<std::int16_t>(wert);
}

// Tells the pump that a tick runs, for as long as it runs, so that the turns it gives start
// no other tick. Ends however the tick ends; nothing of the pump reaches the tick.
class TickDauer {
 public:
  explicit TickDauer(std::shared_ptr<EventPump> pumpe) : pumpe_(std::move(pumpe)) {
    Ansagen(&EventPump::TickBegins);
  }
  ~TickDauer() { Ansagen(&EventPump::TickEnds); }
  TickDauer(const TickDauer&) = delete;
  TickDauer& operator=(const TickDauer&) = delete;

 private:
  void Ansagen(void (EventPump::*ansage)()) noexcept {
    try {
      if (pumpe_) ((*pumpe_).*ansage)();
    } catch (...) {
    }
  }
  std::shared_ptr<EventPump> pumpe_;
};

}  // namespace

void QVL::Timer_Timer() {
  const TickDauer dauer(platform_.pump);
  const std::string tag = Instanz_.Kennung + ".Timer_Timer";
  Trap trap(MGlobal::Melden(tag));
  // A teardown during one of the tick's turns ends the tick there: its objects are released
  // and the controller holds the teardown's 0, which nothing of this tick may overwrite.
  trap.StopWhen([this] { return Beendet(); });

  auto timer = [&]() -> CycleTimer& {
    if (!panel_.Timer) Raise(kFehlerObjektFehlt);
    return *panel_.Timer;
  };
  // The panel's language control, looked up at each use: it is handed on, never kept.
  auto sprache = [&] { return panel_.VWLanguage.get(); };
  auto komm_zeile = [&](const std::string& text, std::int16_t level) {
    trap([&] {
      Ox_Modul::SetzeKommZeile(text, JetztZeit(Instanz_), level, kFalsch, Instanz_, tag, sprache());
    });
  };
  auto zaehl_zeile = [&](const char* schluessel, std::int16_t grenze) {
    trap([&] {
      const double rest = Ganzzahl(grenze - Instanz_.SchrittZaehler);
      Ox_Modul::SetzeKommZeile(
          std::string(schluessel) + kZaehlTrenner + Ox_Modul::ZeitString(rest, tag),
          JetztZeit(Instanz_), kNieLoggen, kFalsch, Instanz_, tag, sprache());
    });
  };

  trap([&] { timer().SetEnabled(false); });
  trap([&] { Instanz_.SchrittZaehler = Ganzzahl(Instanz_.SchrittZaehler + 1); });

  // Every statement reads the record afresh: the turns of a pass (connection set-up, panel
  // refresh) may run a reset or a nested tick, and the pass goes on with what it finds.
  // Only the passages 10 to 20 and 30 to 40 ask for another pass, and the steps they lead to
  // never do, so a tick runs the machine at most twice unless events in its turns move it.
  bool wiederholen = false;
  do {
    wiederholen = false;
    switch (Instanz_.Schritt) {
      case 10:  // start: two ticks of counting, then the start step
        trap([&] { Instanz_.Zustand = 0; });
        trap([&] { Instanz_.FehlerStatus = 0; });
        if (Instanz_.SchrittZaehler <= 2) {
          zaehl_zeile(kStartZeile, 2);
        } else {
          komm_zeile(kStartZeile, kLoggen);
          trap([&] { SchrittStart(); });
          trap([&] { Instanz_.Schritt = 20; });
          trap([&] { Instanz_.SchrittZaehler = Instanz_.TimerNewConnection; });
          trap([&] { wiederholen = true; });
        }
        break;

      case 20:  // new connection: wait, then one attempt
        trap([&] { Instanz_.Zustand = 2; });
        if (Instanz_.SchrittZaehler < Instanz_.TimerNewConnection) {
          zaehl_zeile(kVerbindenZeile, Instanz_.TimerNewConnection);
        } else {
          komm_zeile(kVerbindenZeile, kLoggen);
          trap([&] { SchrittNeueVerbindung(tag); });
          if (Instanz_.Verbunden == kWahr) {
            trap([&] { Instanz_.Schritt = 30; });
            trap([&] { Instanz_.SchrittZaehler = 0; });
            trap([&] { Instanz_.AlleSenden = kWahr; });
            komm_zeile(kVerbundenZeile, kLoggen);
          } else {
            trap([&] {
              Ox_Modul::SetzeFehlerZeile(kVerbindungFehlerZeile, JetztZeit(Instanz_),
                                         kFehlerNrVerbindung, kLoggen, kFalsch, Instanz_, tag,
                                         sprache());
            });
            trap([&] { Instanz_.Schritt = 20; });
            trap([&] { Instanz_.SchrittZaehler = 0; });
          }
        }
        break;

      case 30:  // data: status query, then data in both directions while it is good
        // The status query is the condition of one statement: should it fail, neither
        // branch runs.
        trap([&] {
          if (Ox_Modul::SchrittDaten(Instanz_, sprache()) == kWahr) {
            if (Instanz_.AlleSenden == kWahr) {
              trap([&] {
                Ox_Modul::DatenKMXtoPLC("All", KMX_ObjDataAccess_.get(), Instanz_, Kanaele_,
                                        sprache(), tag);
              });
              trap([&] { Instanz_.AlleSenden = kFalsch; });
            }
            trap([&] {
              Ox_Modul::DatenPLCtoKMX(KMX_ObjDataAccess_.get(), Instanz_, Kanaele_, sprache(), tag);
            });
            trap([&] { Instanz_.SchrittZaehler = 0; });
          } else {
            trap([&] { Instanz_.SchrittZaehler = 0; });
            trap([&] { Instanz_.Schritt = 40; });
            trap([&] { wiederholen = true; });
          }
        });
        break;

      case 40:  // test: wait, then back to the data step
        if (Instanz_.SchrittZaehler < Instanz_.TimerTestConnection) {
          zaehl_zeile(kTestZeile, Instanz_.TimerTestConnection);
        } else {
          trap([&] { Instanz_.SchrittZaehler = 0; });
          trap([&] { Instanz_.Schritt = 30; });
          trap([&] { Instanz_.AlleSenden = kWahr; });
          komm_zeile(kVerbundenZeile, kLoggen);
        }
        break;

      default:  // no step; status and panel still follow
        break;
    }

    trap([&] { Ox_Modul::StatusAuswerten(Instanz_, Station_, StationAlt_, tag); });
    trap([&] { Ox_Modul::Anzeigen(Instanz_, tag); });
  } while (wiederholen);

  trap([&] {
    if (Instanz_.Beenden == kFalsch) timer().SetEnabled(true);
  });
}

}  // namespace quorvel
