// The cycle step machine: one step per tick of the cycle timer.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/event_pump.h"
#include "base/fehler.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "cycle/status.h"
#include "display/log.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "model/platform.h"
#include "model/qvl.h"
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
  // The pump belongs to the control's platform, which outlives every tick of the control.
  explicit TickDauer(EventPump* pumpe) : pumpe_(pumpe) { Ansagen(&EventPump::TickBegins); }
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
  EventPump* const pumpe_;
};

}  // namespace

// One tick: the step machine's pass (or two) under the tick's trap, then the timer again.
// Only the statements that can fail run under the trap. A teardown during one of the tick's
// turns ends the tick there: its objects are released and the controller holds the
// teardown's 0, which nothing of this tick may overwrite. So the assignments, which run
// outside the trap, run only while the trap has not stopped.
class QVL::Takt {
 public:
  explicit Takt(QVL& q)
      : q_(q),
        i_(q.Instanz_),
        tag_(q.takt_tag_),
        trap_(MGlobal::Melden(tag_, ""), [qvl = &q] { return qvl->Beendet(); }) {}

  void Lauf() {
    trap_([&] { Timer().SetEnabled(false); });
    trap_([&] { i_.SchrittZaehler = Ganzzahl(i_.SchrittZaehler + 1); });
    // Every statement reads the record afresh: the turns of a pass (connection set-up, panel
    // refresh) may run a reset or a nested tick, and the pass goes on with what it finds.
    // Only the passages 10 to 20 and 30 to 40 ask for another pass, and the steps they lead
    // to never do, so a tick runs the machine at most twice unless events in its turns move
    // it.
    bool wiederholen = false;
    do {
      wiederholen = Schritt();
      trap_([&] { Ox_Modul::StatusAuswerten(i_, q_.Station_, q_.StationAlt_, tag_); });
      trap_([&] { Ox_Modul::Anzeigen(i_, tag_); });
    } while (wiederholen);
    trap_([&] {
      if (i_.Beenden == kFalsch) Timer().SetEnabled(true);
    });
  }

 private:
  // One pass at the current step; true when the step asks for another pass.
  bool Schritt() {
    switch (i_.Schritt) {
      case kSchrittStart:
        return Start();
      case kSchrittNeueVerbindung:
        NeueVerbindung();
        return false;
      case kSchrittDaten:
        return Daten();
      case kSchrittTest:
        Test();
        return false;
      default:  // no step; status and panel still follow
        return false;
    }
  }

  // Start: two ticks of counting, then the start step.
  bool Start() {
    if (Weiter()) {
      i_.Zustand = kZustandStart;
      i_.FehlerStatus = 0;
    }
    if (i_.SchrittZaehler <= 2) {
      ZaehlZeile(kStartZeile, 2);
      return false;
    }
    KommZeile(kStartZeile);
    trap_([&] { q_.SchrittStart(); });
    if (!Weiter()) return false;
    i_.Schritt = kSchrittNeueVerbindung;
    i_.SchrittZaehler = i_.TimerNewConnection;
    return true;
  }

  // New connection: wait, then one attempt.
  void NeueVerbindung() {
    if (Weiter()) i_.Zustand = kZustandWarten;
    if (i_.SchrittZaehler < i_.TimerNewConnection) {
      ZaehlZeile(kVerbindenZeile, i_.TimerNewConnection);
      return;
    }
    KommZeile(kVerbindenZeile);
    trap_([&] { q_.SchrittNeueVerbindung(tag_); });
    if (i_.Verbunden == kWahr) {
      if (Weiter()) {
        i_.Schritt = kSchrittDaten;
        i_.SchrittZaehler = 0;
        i_.AlleSenden = kWahr;
      }
      KommZeile(kVerbundenZeile);
    } else {
      trap_([&] {
        Ox_Modul::SetzeFehlerZeile(kVerbindungFehlerZeile, JetztZeit(i_), kFehlerNrVerbindung,
                                   kLoggen, kFalsch, i_, tag_, Sprache());
      });
      if (Weiter()) {
        i_.Schritt = kSchrittNeueVerbindung;
        i_.SchrittZaehler = 0;
      }
    }
  }

  // Data: the status query, then data in both directions while it is good.
  bool Daten() {
    // The status query is the condition of one statement: should it fail, neither branch
    // runs.
    Flag gut = kFalsch;
    if (!trap_([&] { gut = Ox_Modul::SchrittDaten(i_, Sprache()); })) return false;
    if (gut != kWahr) {
      if (!Weiter()) return false;
      i_.SchrittZaehler = 0;
      i_.Schritt = kSchrittTest;
      return true;
    }
    if (i_.AlleSenden == kWahr) {
      trap_([&] {
        Ox_Modul::DatenKMXtoPLC("All", q_.KMX_ObjDataAccess_.get(), i_, q_.Kanaele_, Sprache(),
                                tag_);
      });
      if (Weiter()) i_.AlleSenden = kFalsch;
    }
    trap_([&] {
      Ox_Modul::DatenPLCtoKMX(q_.KMX_ObjDataAccess_.get(), i_, q_.Kanaele_, Sprache(), tag_);
    });
    if (Weiter()) i_.SchrittZaehler = 0;
    return false;
  }

  // Test: wait, then back to the data step.
  void Test() {
    if (i_.SchrittZaehler < i_.TimerTestConnection) {
      ZaehlZeile(kTestZeile, i_.TimerTestConnection);
      return;
    }
    if (Weiter()) {
      i_.SchrittZaehler = 0;
      i_.Schritt = kSchrittDaten;
      i_.AlleSenden = kWahr;
    }
    KommZeile(kVerbundenZeile);
  }

  // False once a teardown has stopped the tick.
  bool Weiter() { return !trap_.Stopped(); }

  CycleTimer& Timer() { return Objekt(q_.panel_.Timer); }

  // The panel's language control, looked up at each use: it is handed on, never kept.
  LanguageSelect* Sprache() { return q_.panel_.VWLanguage.get(); }

  // A line that marks a change of step: handed to the log.
  void KommZeile(const char* text) {
    trap_([&] {
      Ox_Modul::SetzeKommZeile(text, JetztZeit(i_), kLoggen, kFalsch, i_, tag_, Sprache());
    });
  }

  // A countdown line: the seconds left until `grenze`; it never reaches the log.
  void ZaehlZeile(const char* schluessel, std::int16_t grenze) {
    trap_([&] {
      const double rest = Ganzzahl(grenze - i_.SchrittZaehler);
      Ox_Modul::SetzeKommZeile(
          std::string(schluessel) + kZaehlTrenner + Ox_Modul::ZeitString(rest, tag_), JetztZeit(i_),
          kNieLoggen, kFalsch, i_, tag_, Sprache());
    });
  }

  QVL& q_;
  InstanzDaten& i_;
  const std::string& tag_;
  Trap trap_;
};

void QVL::Timer_Timer() {
  const KennzahlenBereich bereich(kennzahlen_);
  const TickDauer dauer(platform_.pump.get());
  Takt(*this).Lauf();
  ++kennzahlen_.Takte;
}

}  // namespace quorvel
