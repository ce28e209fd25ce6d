/*
 * Drives the stations through a seeded random run and counts every promise it checks. Laufen
 * builds one Lauf. Its Los prepares the world and stations, then calls Takt once per virtual
 * second: faults first, then operator and controller actions, the clock, the station timers, the
 * event loop, and last the checks. Records expected but not yet arrived are kept in each Station,
 * the running fault episode in Lauf, and both decide when a delay counts as broken. A broken
 * promise is only noted in Ergebnis, so the run goes on to its end.
 */
#include "soak.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>

#include "control/namen.h"
#include "model/qvl.h"
#include "settings/m_global.h"
#include "settings/m_service.h"
#include "sim_world.h"

namespace quorvel::soak {

namespace {

// The settings every station reads: short timers, so that the link goes through all its
// steps often, and a small log, so that it is cut often.
constexpr const char* kEinstellungen =
    "[General]\r\nLogfileLevel=1\r\nLogfileSize=2\r\nTimerNewConnection=5\r\n"
    "TimerTestConnection=3\r\nTimerTimeOut=1\r\n";
// Must equal TimerNewConnection in kEinstellungen: Einstellungen compares the two after each level
// press, so changing one alone reports a broken settings file.
constexpr int kTimerNeueVerbindung = 5;
// Ticks a record may take once the world is healthy again: the longest way back to the data
// step (a reset: two start ticks and the connection wait; or the test wait) with room to spare.
constexpr std::int64_t kFrist = 30;

// Stoerungen draws from this list by index, so an operation left out is never made to fail.
constexpr sim::Operation kAlleOperationen[] = {
    sim::Operation::kCreateHandle, sim::Operation::kCreateStatus, sim::Operation::kStart,
    sim::Operation::kCreateAccess, sim::Operation::kOpen,         sim::Operation::kRegister,
    sim::Operation::kUnregister,   sim::Operation::kReadItem,     sim::Operation::kWriteItem,
    sim::Operation::kErrorStatus,  sim::Operation::kReadVar,      sim::Operation::kWriteVar,
    sim::Operation::kLookup,       sim::Operation::kErrorService,
};

// One station with its simulated panel and its expected records. At most one record per direction
// is under way: offen_zs or offen_vs stays set until Pruefen finds the record at its goal, and
// only then may the next be issued.
struct Station {
  std::string mb;
  std::int16_t nummer = 0;
  StationsNamen namen;
  sim::SimPanel panel;
  std::unique_ptr<QVL> qvl;
  std::int16_t zaehler_zs = 0, zaehler_vs = 0;
  std::optional<Wert> offen_zs, offen_vs;  // offered by the server / announced by the PLC
  std::int64_t seit_zs = 0, seit_vs = 0;   // tick of the offer / announcement
  // Set once a late record has been reported, so that it counts as one broken promise and not as
  // one per tick; a new record clears it.
  bool gemeldet_zs = false, gemeldet_vs = false;
  std::int64_t gestoert = 0;  // tick of the last reset
};

// The counter, station and tick together make a record recognisable when Pruefen compares it
// whole. The tick is folded to fit 16 bits: tick 32005 is stored as 5.
Wert Satz(std::int16_t zaehler, int station, std::int64_t tick) {
  Wert satz = Wert::Feld(Wert::ElementTyp::Integer, 40);
  satz.SetzeElement(0, Wert::Integer(zaehler));
  satz.SetzeElement(1, Wert::Integer(static_cast<std::int16_t>(station)));
  satz.SetzeElement(2, Wert::Integer(static_cast<std::int16_t>(tick % 32000)));
  return satz;
}

// Runs from 1 to 32000 and then back to 1. It never yields 0, the value Einrichten gives the two
// counter variables before any record exists.
std::int16_t Naechster(std::int16_t z) { return z >= 32000 ? 1 : static_cast<std::int16_t>(z + 1); }

// State of a single run. The hooks set in Los capture this object, and stationen_ is declared
// after welt_ and platform_ so that stations are destroyed before the world they work on.
class Lauf {
 public:
  explicit Lauf(const Optionen& o) : o_(o), zufall_(o.seed), welt_(o.ordner) {}

  Ergebnis Los() {
    MGlobal::ResetForTesting();
    {
      // The inner block closes the stream, so the file is complete on disk before the first Init;
      // binary mode keeps the line ends exactly as written.
      std::ofstream ini(o_.ordner / "OX_Quorvel.ini", std::ios::binary | std::ios::trunc);
      ini << kEinstellungen;
    }
    platform_ = welt_.MakePlatform();
    // QUORVEL_SOAK_TRACE=TEXT prints the world's lines that hold TEXT, and the fault switches,
    // with their tick: the way to follow one station when an invariant breaks.
    if (const char* spur = std::getenv("QUORVEL_SOAK_TRACE")) {
      spur_ = spur;
      welt_.recorder.echo = [this](const std::string& line) {
        if (line.find(spur_) != std::string::npos) std::cout << tick_ << " " << line << "\n";
      };
    }
    welt_.kit->AddText("en", "@Vantrel.System.11", "Start");
    welt_.kit->AddText("en", "@VantRel.Status.5", "Transfer fault");
    welt_.kit->AddText("de", "@Vantrel.System.11", "Anfang");
    welt_.kit->AddText("de", "@VantRel.Status.5", "Übertragungsfehler");
    welt_.kit->on_change = [this](std::int32_t v) {
      for (Station& s : stationen_)
        Host("language change", [&] {
          if (s.qvl) s.qvl->VWLanguage_LanguageChange(v);
        });
    };
    // The hook runs nested inside whatever call gave the turn, so InEinemZug must cope with
    // stations that are only partly set up.
    welt_.pump->on_turn = [this](int) { InEinemZug(); };

    // Sized once, before anything refers to an element: a later resize would move the stations and
    // leave references to them and their panels dangling.
    stationen_.resize(static_cast<std::size_t>(o_.stationen));
    // All names and images first: a turn inside one station's Init may offer a record to any.
    for (int i = 0; i < o_.stationen; ++i) Einrichten(i);
    for (Station& s : stationen_) {
      s.qvl = std::make_unique<QVL>(platform_, s.panel.AsPanel(welt_.kit));
      Host("Init", [&] { s.qvl->Init(s.nummer, 1, s.mb, kWahr); });
    }

    // Fractions of a second are cut off: 2 hours give 7200 ticks, while 0.0001 hours (0.36 s) give
    // none, and the stations are then only created and torn down.
    const std::int64_t ende = static_cast<std::int64_t>(o_.stunden * 3600);
    for (tick_ = 1; tick_ <= ende; ++tick_) Takt();
    // Controls go before MGlobal is reset and while the world still exists. The loop has left
    // tick_ one past the end, so a message from here carries 7201 after a two-hour run.
    for (Station& s : stationen_) Host("teardown", [&] { s.qvl.reset(); });
    MGlobal::ResetForTesting();
    e_.ticks = ende;
    return e_;
  }

 private:
  // Every random choice draws from the one generator, so an added, removed or reordered draw
  // changes the rest of the run for the same seed.
  bool Wurf(double p) { return std::uniform_real_distribution<double>(0, 1)(zufall_) < p; }
  // Both ends are included, hence the "- 1" where callers pick an index.
  int Zahl(int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall_); }

  // Keeps the first 50 messages so that a lasting fault cannot fill memory, but counts them all;
  // the total decides success.
  void Verletzt(const std::string& was) {
    if (e_.verletzungen.size() < 50) {
      e_.verletzungen.push_back("tick " + std::to_string(tick_) + ": " + was);
    }
    ++e_.verletzungen_gesamt;
  }
  // Counts the check whether or not it holds, and builds the message only on failure. The name is
  // the key in the figures, and soak_test.cc expects exactly seven different ones.
  void Pruefe(const char* name, bool gut, const std::function<std::string()>& was) {
    ++e_.pruefungen[name];
    if (!gut) Verletzt(std::string(name) + ": " + was());
  }

  // A call of the host into a control: nothing may come out of it.
  void Host(const char* was, const std::function<void()>& f) {
    // Counted before the call, since Pruefe would need the outcome first. A caught exception is
    // noted and the run continues with the next call.
    ++e_.pruefungen["no exception reaches the host"];
    try {
      f();
    } catch (const std::exception& ex) {
      Verletzt(std::string("exception out of ") + was + ": " + ex.what());
    } catch (...) {
      Verletzt(std::string("exception out of ") + was);
    }
  }

  void Einrichten(int i) {
    Station& s = stationen_[static_cast<std::size_t>(i)];
    // The controller's variables are named by the designation alone: one designation each.
    s.mb = "M" + std::to_string(i + 1);
    // Numbers repeat after nine stations: index 0 and index 9 both get 1, and only the
    // designations M1 and M10 tell them apart.
    s.nummer = static_cast<std::int16_t>(i % 9 + 1);
    s.namen = NamenDerStation(s.mb, s.nummer);
    const KanalNamen& k = s.namen.Kanal;
    const Wert leer = Wert::Feld(Wert::ElementTyp::Integer, 40);
    welt_.server->SetItem(k.ItemFromPlc, leer);
    welt_.server->SetItem(k.ItemToPlc, leer);
    welt_.controller->Set(k.VarDatavs, leer);
    welt_.controller->Set(k.VarDatazs, leer);
    welt_.controller->Set(k.VarDatazsauf, Wert::Integer(0));
    welt_.controller->Set(k.VarDatavsauf, Wert::Integer(0));
  }

  // Fault switches: an episode switches one to three operations off (for all names, some
  // for one call only) for a while, then heals them all.
  void Stoerungen() {
    // While an episode runs, no new one can start. A one-time failure also keeps its place in
    // aktiv_ until the common healing, even if it was already used up.
    if (!aktiv_.empty()) {
      if (tick_ < heilen_um_) return;
      for (sim::Operation op : aktiv_) welt_.faults.Heal(op);
      if (!spur_.empty()) std::cout << tick_ << " heal all\n";
      aktiv_.clear();
      // Deadlines for records still under way start again here, since they could not be expected
      // to arrive during the faults.
      gesund_seit_ = tick_;
      // The server, healthy again, offers once more what it holds.
      for (Station& s : stationen_) {
        if (s.offen_zs) {
          welt_.server->Notify(s.namen.Kanal.ItemToPlc);
          ++e_.aktionen["server offers again after healing"];
        }
      }
      return;
    }
    // Starts an episode about once in 90 fault-free ticks. The same operation may be drawn twice,
    // which merely heals it twice.
    if (!Wurf(1.0 / 90)) return;
    const int n = Zahl(1, 3);
    for (int i = 0; i < n; ++i) {
      const sim::Operation op = kAlleOperationen[Zahl(0, std::size(kAlleOperationen) - 1)];
      const bool einmal = Wurf(0.3);
      welt_.faults.Fail(op, "", einmal);
      if (!spur_.empty()) {
        std::cout << tick_ << " fail " << sim::OperationName(op) << (einmal ? " once" : "") << "\n";
      }
      aktiv_.push_back(op);
      ++e_.fehler[sim::OperationName(op)];
    }
    // With a draw of 5 at tick 100, healing comes at tick 105; the minimum of 2 leaves at least
    // one further tick under the fault.
    heilen_um_ = tick_ + Zahl(2, 120);
  }

  // Call only while offen_zs is empty, or the record still expected would be replaced and never
  // checked. The item is set before the notification, so that whoever reads on the notification
  // finds the new record.
  void Anbieten(Station& s) {
    s.zaehler_zs = Naechster(s.zaehler_zs);
    const Wert satz = Satz(s.zaehler_zs, s.nummer, tick_);
    welt_.server->SetItem(s.namen.Kanal.ItemToPlc, satz);
    welt_.server->Notify(s.namen.Kanal.ItemToPlc);
    s.offen_zs = satz;
    s.seit_zs = tick_;
    s.gemeldet_zs = false;
  }

  // In a turn some control gives inside a tick: a record offered, or a notification for an
  // item no one has registered.
  void InEinemZug() {
    if (stationen_.empty() || !Wurf(0.05)) return;
    Station& s = stationen_[static_cast<std::size_t>(Zahl(0, o_.stationen - 1))];
    // During the first Init calls all names are set, but this keeps a turn that comes before
    // Einrichten from using empty ones.
    if (s.namen.InstanzName.empty()) return;
    if (!s.offen_zs && Wurf(0.7)) {
      Anbieten(s);
      ++e_.aktionen["record offered during a turn"];
    } else {
      welt_.server->NotifyAll(Wurf(0.5) ? s.namen.Kanal.ItemFromPlc : "Unknown\\Item");
      ++e_.aktionen["notification during a turn"];
    }
  }

  // The chances are per station and tick: 20 stations over 7200 ticks make 144000 draws, so about
  // 36 resets at 1 in 4000.
  void Bedienung(Station& s) {
    if (Wurf(1.0 / 4000)) {
      Host("CommandReset_Click", [&] { s.qvl->CommandReset_Click(); });
      // A reset makes the link start over, so Pruefen counts the deadline from here if it is later
      // than the last healing.
      s.gestoert = tick_;
      ++e_.aktionen["reset"];
    }
    if (Wurf(1.0 / 2500)) {
      Host("CommandLevel_Click", [&] { s.qvl->CommandLevel_Click(); });
      ++e_.aktionen["level press"];
      Einstellungen(s);
    }
    if (Wurf(1.0 / 3000)) {
      Host("CommandLogFile_Click", [&] { s.qvl->CommandLogFile_Click(); });
      ++e_.aktionen["log-file press"];
    }
    if (!s.offen_zs && Wurf(1.0 / 15)) {
      Anbieten(s);
      ++e_.aktionen["record offered"];
    }
    if (!s.offen_vs && Wurf(1.0 / 15)) {
      s.zaehler_vs = Naechster(s.zaehler_vs);
      // Adding 100 gives controller records the station values 101 to 109, distinct from the 1 to
      // 9 in server records.
      const Wert satz = Satz(s.zaehler_vs, 100 + s.nummer, tick_);
      welt_.controller->Set(s.namen.Kanal.VarDatavs, satz);
      // Written after the record itself, so that the new counter never announces old data.
      welt_.controller->Set(s.namen.Kanal.VarDatavsauf, Wert::Integer(s.zaehler_vs));
      s.offen_vs = satz;
      s.seit_vs = tick_;
      s.gemeldet_vs = false;
      ++e_.aktionen["record announced by the controller"];
    }
  }

  // The settings file after a level press: whole, with the level written and every other
  // entry as it was.
  void Einstellungen(Station& s) {
    const std::string datei = s.qvl->SettingsFile();
    const std::int16_t level =
        MService::LoadIniInteger("General", "LogfileLevel", datei, false, nullptr);
    Pruefe("the settings file is never torn", level == s.qvl->Instanz().LogfileLevel, [&] {
      return "LogfileLevel reads " + std::to_string(level) + ", the station has " +
             std::to_string(s.qvl->Instanz().LogfileLevel);
    });
    const std::int16_t timer =
        MService::LoadIniInteger("General", "TimerNewConnection", datei, false, nullptr);
    Pruefe("the settings file is never torn", timer == kTimerNeueVerbindung,
           [&] { return "TimerNewConnection reads " + std::to_string(timer); });
  }

  // The order matters: faults and actions come before the timers that must deal with them, and the
  // checks follow the event loop so that work queued by the timers is done.
  void Takt() {
    Stoerungen();
    if (Wurf(1.0 / 1800)) {
      welt_.kit->SetLanguage(Wurf(0.5) ? "de" : "en", *welt_.pump);
      ++e_.aktionen["language change"];
    }
    for (Station& s : stationen_) Bedienung(s);
    const bool gesund_vorher = aktiv_.empty();
    welt_.clock->AdvanceSeconds(1);
    for (Station& s : stationen_) {
      if (s.qvl && s.panel.Timer->Enabled()) Host("Timer_Timer", [&] { s.qvl->Timer_Timer(); });
    }
    Host("the event loop", [&] { welt_.pump->RunPending(); });
    const bool gesund = gesund_vorher && aktiv_.empty();
    for (Station& s : stationen_) Pruefen(s, gesund);
    // What the world recorded is not needed after the tick; kept, it would grow all run.
    welt_.recorder.Clear();
    welt_.errors->reports.clear();
    welt_.message_box->texts.clear();
    welt_.launcher->started.clear();
  }

  void Pruefen(Station& s, bool gesund) {
    const KanalNamen& k = s.namen.Kanal;
    // The whole record is compared, so an older or half-changed one does not count as arrived.
    if (s.offen_zs && welt_.controller->Get(k.VarDatazs) == *s.offen_zs) {
      ++e_.saetze_zur_steuerung;
      // The controller takes the record over.
      welt_.controller->Set(k.VarDatazsauf, s.offen_zs->Element(0));
      s.offen_zs.reset();
    }
    if (s.offen_vs && welt_.server->Item(k.ItemFromPlc) == *s.offen_vs) {
      ++e_.saetze_zum_server;
      s.offen_vs.reset();
    }
    // The later of healing and reset. A record offered at tick 100 with healing at 150 may arrive
    // up to tick 180; at 181 it is reported late.
    const std::int64_t frei = std::max(gesund_seit_, s.gestoert);
    if (aktiv_.empty()) {
      if (s.offen_zs && !s.gemeldet_zs) {
        const bool frist = tick_ - std::max(frei, s.seit_zs) <= kFrist;
        Pruefe("every record the server offers reaches the controller", frist, [&] {
          return k.ItemToPlc + " counter " + s.offen_zs->Element(0).AlsText() + " offered at " +
                 std::to_string(s.seit_zs) + ", healthy since " + std::to_string(frei) + Zustand(s);
        });
        s.gemeldet_zs = !frist;
      }
      if (s.offen_vs && !s.gemeldet_vs) {
        const bool frist = tick_ - std::max(frei, s.seit_vs) <= kFrist;
        Pruefe("every record the controller announces reaches the server", frist, [&] {
          return k.VarDatavs + " counter " + s.offen_vs->Element(0).AlsText() + " announced at " +
                 std::to_string(s.seit_vs) + ", healthy since " + std::to_string(frei) + Zustand(s);
        });
        s.gemeldet_vs = !frist;
      }
    }
    // Compared only without active faults, since a failing write may leave the variable behind the
    // code.
    if (gesund && s.qvl) {
      // An empty variable reads as 0, as the controller gives it.
      const Wert zustand = welt_.controller->Get(s.namen.VarZustand);
      const std::int16_t code = s.qvl->Station().Status;
      const bool gleich = zustand.IstLeer() ? code == 0 : zustand == Wert::Integer(code);
      Pruefe("the status variable equals the status code", gleich, [&] {
        return s.namen.VarZustand + " holds " + sim::FormatWert(zustand) + ", the code is " +
               std::to_string(code);
      });
    }
    if (s.qvl) Log(s);
  }

  // The station's state, for a broken invariant's message.
  std::string Zustand(const Station& s) const {
    const InstanzDaten& i = s.qvl->Instanz();
    const KanalNamen& k = s.namen.Kanal;
    return " (Zustand " + std::to_string(i.Zustand) + ", Schritt " + std::to_string(i.Schritt) +
           ", controller " + k.VarDatazs + " " +
           sim::FormatWert(welt_.controller->Get(k.VarDatazs)).substr(0, 30) + ", " +
           k.VarDatazsauf + " " + sim::FormatWert(welt_.controller->Get(k.VarDatazsauf)) +
           ", server " + k.ItemFromPlc + " " +
           sim::FormatWert(welt_.server->Item(k.ItemFromPlc)).substr(0, 30) + ")";
  }

  void Log(Station& s) {
    const InstanzDaten& i = s.qvl->Instanz();
    std::error_code ec;
    const auto groesse = std::filesystem::file_size(i.LogfileName, ec);
    Pruefe("the log file is never lost", !ec, [&] { return i.LogfileName + " is gone"; });
    if (ec) return;
    const std::uintmax_t grenze = static_cast<std::uintmax_t>(i.LogfileSize) * 1024;
    // Counted here for the paths that pass; the failing path takes it back below because Pruefe
    // counts it again.
    ++e_.pruefungen["the log file stays within its limit and one line"];
    if (groesse <= grenze) return;
    // Beyond the limit: by no more than its last line.
    std::ifstream in(i.LogfileName, std::ios::binary);
    std::string inhalt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search starts before the final line end, or it would find that one. In "aa\nbbb\n" it
    // finds index 2, so the last line starts at 3 and has 4 bytes.
    std::size_t start = inhalt.size() >= 2 ? inhalt.rfind('\n', inhalt.size() - 2) : 0;
    start = start == std::string::npos ? 0 : start + 1;
    const std::size_t letzte = inhalt.size() - start;
    // With a limit of 2048, a file of 2100 bytes passes if its last line has 80 (2020 before it)
    // and fails if it has 40 (2060).
    if (inhalt.size() - letzte > grenze) {
      --e_.pruefungen["the log file stays within its limit and one line"];
      Pruefe("the log file stays within its limit and one line", false, [&] {
        return i.LogfileName + " has " + std::to_string(inhalt.size()) + " bytes, limit " +
               std::to_string(grenze) + ", last line " + std::to_string(letzte);
      });
    }
  }

  // Only a reference: the options must outlive the run.
  const Optionen& o_;
  std::mt19937_64 zufall_;
  sim::SimWorld welt_;
  Platform platform_;
  std::vector<Station> stationen_;
  std::vector<sim::Operation> aktiv_;
  std::int64_t heilen_um_ = 0;
  std::int64_t gesund_seit_ = 0;
  std::int64_t tick_ = 0;
  // Empty means tracing is off.
  std::string spur_;
  Ergebnis e_;
};

}  // namespace

// The caller owns the folder and removes it. Two random numbers in the name keep runs side by side
// apart, and the error code makes a failed look at /dev/shm fall back instead of throwing.
std::filesystem::path NeuerOrdner() {
  std::random_device rd;
  std::error_code ec;
  const std::filesystem::path basis = std::filesystem::is_directory("/dev/shm", ec)
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
  const std::filesystem::path ordner =
      basis / ("quorvel-soak-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(ordner);
  return ordner;
}

Ergebnis Laufen(const Optionen& optionen) {
  Lauf lauf(optionen);
  return lauf.Los();
}

// The maps are sorted by name, so the output of two runs can be compared line by line. Fewer
// messages than broken invariants may be listed, as only the first 50 are kept.
void Drucke(const Ergebnis& e, std::ostream& out) {
  out << "virtual seconds: " << e.ticks << "\n";
  std::int64_t summe = 0;
  for (const auto& [name, n] : e.fehler) summe += n;
  out << "faults injected: " << summe << "\n";
  for (const auto& [name, n] : e.fehler) out << "  " << name << ": " << n << "\n";
  out << "actions:\n";
  for (const auto& [name, n] : e.aktionen) out << "  " << name << ": " << n << "\n";
  out << "records moved: " << e.saetze_zur_steuerung << " to the controller, "
      << e.saetze_zum_server << " to the server\n";
  std::int64_t geprueft = 0;
  for (const auto& [name, n] : e.pruefungen) geprueft += n;
  out << "invariants checked: " << geprueft << "\n";
  for (const auto& [name, n] : e.pruefungen) out << "  " << name << ": " << n << "\n";
  out << "invariants broken: " << e.verletzungen_gesamt << "\n";
  for (const std::string& v : e.verletzungen) out << "  " << v << "\n";
}

}  // namespace quorvel::soak
