#include "sim_driver.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/fehler.h"

namespace quorvel::station {

namespace {

Wert LeererSatz() { return Wert::Feld(Wert::ElementTyp::Long, SimDriver::kAnzahl); }

// A record whose counter is `zaehler`, with `kennung` and `wert` after it and a pattern in
// the rest, so that a record that arrives can be told from the last.
Wert Satz(std::int32_t zaehler, std::int32_t kennung, std::int32_t wert) {
  Wert satz = LeererSatz();
  satz.SetzeElement(0, Wert::Long(zaehler >> 16));
  satz.SetzeElement(1, Wert::Long(zaehler & 0xFFFF));
  satz.SetzeElement(2, Wert::Long(kennung));
  satz.SetzeElement(3, Wert::Long(wert));
  for (int j = 4; j < SimDriver::kAnzahl; ++j) {
    satz.SetzeElement(j, Wert::Long((zaehler * 31 + j * 7) % 1000));
  }
  return satz;
}

// Switches an operation's fault for one name on or off.
void Schalten(sim::Faults& faults, sim::Operation op, const std::string& name, bool an) {
  if (an) {
    faults.Fail(op, name);
  } else {
    faults.Heal(op, name);
  }
}

}  // namespace

std::int32_t Auftragszaehler(const Wert& record) {
  if (!record.IstFeld() || record.UBound() < 1) return 0;
  try {
    return record.Element(0).AlsLong() * 65536 + record.Element(1).AlsLong();
  } catch (...) {
    return 0;
  }
}

SimDriver::SimDriver(sim::SimWorld& world, std::vector<StationArg> stations,
                     std::function<void(const std::string&)> melden, QObject* parent)
    : QObject(parent), world_(world), stations_(std::move(stations)), melden_(std::move(melden)) {
  // The world records every call; a long run reads none of it. Kept, the lines of a second of
  // ten thousand stations are megabytes, and the heap they churn slows every allocation.
  world_.recorder.keep_lines = false;
  // The controllers by their record array's name, while they are made: a station finds its
  // designation's without asking every one.
  std::unordered_map<std::string, std::size_t> nach_satz;
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    Station s;
    s.arg = stations_[i];
    s.namen = NamenDerStation(s.arg.mb, s.arg.nummer);
    s.angebot = static_cast<std::int32_t>(s.arg.nummer) * 1000;
    const auto [stelle, neu] = nach_satz.try_emplace(s.namen.Kanal.VarDatazs, steuerungen_.size());
    s.steuerung = stelle->second;
    if (neu) {
      Steuerung c;
      c.namen = s.namen;
      c.mb = s.arg.mb;
      nach_zustand_.try_emplace(c.namen.VarZustand, steuerungen_.size());
      steuerungen_.push_back(std::move(c));
    }
    // Stations offer in turn rather than all in the same second.
    s.naechstes_angebot = 3 + static_cast<int>(i % kAngebotAlle);
    st_.push_back(std::move(s));
  }
  sekunde_.setInterval(1000);
  connect(&sekunde_, &QTimer::timeout, this, &SimDriver::Step);
  // The queue is drained 20 ms after an event comes to it (if no tick's turn has drained it
  // before): a timer running all the time would wake the thread 50 times a second.
  leeren_.setInterval(20);
  leeren_.setSingleShot(true);
  connect(&leeren_, &QTimer::timeout, this, [this] { world_.pump->DoEvents(); });
}

SimDriver::~SimDriver() { world_.pump->on_post = nullptr; }

void SimDriver::Prepare() {
  for (Station& s : st_) {
    world_.server->SetItem(s.namen.Kanal.ItemToPlc, LeererSatz());
    world_.server->SetItem(s.namen.Kanal.ItemFromPlc, LeererSatz());
    s.empfangen_stand = world_.server->ItemChanges(s.namen.Kanal.ItemFromPlc);
  }
  for (const Steuerung& c : steuerungen_) {
    world_.controller->Set(c.namen.Kanal.VarDatazs, LeererSatz());
    world_.controller->Set(c.namen.Kanal.VarDatazsauf, Wert::Long(0));
    world_.controller->Set(c.namen.Kanal.VarDatavs, LeererSatz());
    world_.controller->Set(c.namen.Kanal.VarDatavsauf, Wert::Long(0));
    world_.controller->Set(c.namen.VarZustand, Wert::Integer(0));
  }
}

void SimDriver::Start() {
  sekunde_.start();
  world_.pump->on_post = [this] {
    if (!leeren_.isActive()) leeren_.start();
  };
  if (!world_.pump->Empty()) leeren_.start();
}

void SimDriver::Step() {
  ++jetzt_;
  if (server_simuliert_) {
    for (Station& s : st_) Empfang(s);
  }
  for (Steuerung& c : steuerungen_) {
    Ergebnis(c);
    Uebernehmen(c);
  }
  for (Station& s : st_) {
    if (server_simuliert_ && jetzt_ >= s.naechstes_angebot) Anbieten(s);
  }
}

void SimDriver::Anbieten(Station& s) {
  s.naechstes_angebot = jetzt_ + kAngebotAlle;
  ++s.angebot;
  world_.server->SetItem(s.namen.Kanal.ItemToPlc,
                         Satz(s.angebot, s.arg.nummer, 100 + s.angebot % 7));
  const int angekuendigt = world_.server->Notify(s.namen.Kanal.ItemToPlc);
  melden_("sim: server offers order " + std::to_string(s.angebot) + " on " +
          s.namen.Kanal.ItemToPlc + (angekuendigt > 0 ? "" : " (no one registered)"));
}

void SimDriver::Uebernehmen(Steuerung& c) {
  // The component has written a record into the controller's array: the controller
  // acknowledges it by setting its counter variable to the record's counter. The array is read
  // only when it has changed since the last look.
  const std::uint64_t stand = world_.controller->Changes(c.namen.Kanal.VarDatazs);
  if (stand == c.satz_stand) return;
  c.satz_stand = stand;
  const std::int32_t zaehler = Auftragszaehler(world_.controller->Get(c.namen.Kanal.VarDatazs));
  if (zaehler == 0 || zaehler == c.uebernommen) return;
  c.uebernommen = zaehler;
  world_.controller->Set(c.namen.Kanal.VarDatazsauf, Wert::Long(zaehler));
  c.ausstehend.emplace_back(jetzt_ + kErgebnisNach, zaehler);
  melden_("sim: controller of " + c.mb + " took over order " + std::to_string(zaehler));
}

void SimDriver::Ergebnis(Steuerung& c) {
  // One inspection result at a time: every fifth part is rejected (2), the others pass (1).
  if (c.ausstehend.empty() || jetzt_ < c.ausstehend.front().first) return;
  const std::int32_t auftrag = c.ausstehend.front().second;
  c.ausstehend.pop_front();
  ++c.ergebnisse;
  const std::int32_t urteil = auftrag % 5 == 0 ? 2 : 1;
  world_.controller->Set(c.namen.Kanal.VarDatavs, Satz(auftrag, auftrag / 1000, urteil));
  world_.controller->Set(c.namen.Kanal.VarDatavsauf, Wert::Long(c.ergebnisse));
  melden_("sim: controller of " + c.mb + " reports result of order " + std::to_string(auftrag) +
          (urteil == 1 ? " (pass)" : " (reject)"));
}

void SimDriver::Empfang(Station& s) {
  // The item is read only when its value has changed since the last look.
  const std::uint64_t stand = world_.server->ItemChanges(s.namen.Kanal.ItemFromPlc);
  if (stand == s.empfangen_stand) return;
  s.empfangen_stand = stand;
  const Wert jetzt = world_.server->Item(s.namen.Kanal.ItemFromPlc);
  melden_("sim: server received result of order " + std::to_string(Auftragszaehler(jetzt)) +
          " on " + s.namen.Kanal.ItemFromPlc);
}

void SimDriver::SetFault(std::size_t index, Stoerung art, bool an) {
  if (index >= st_.size()) return;
  Station& s = st_[index];
  std::string name;
  switch (art) {
    case Stoerung::Ausfall:
      s.ausfall = an;
      name = "server outage";
      Schalten(world_.faults, sim::Operation::kErrorStatus, s.namen.InstanzName, an);
      break;
    case Stoerung::Status52:
      s.status52 = an;
      name = "bad server status 52";
      world_.server->SetErrorStatus(s.namen.InstanzName, Wert::Integer(an ? 2 : 1));
      break;
    case Stoerung::Schreibfehler:
      // The controller of the station: shared by the stations of its designation.
      steuerungen_[s.steuerung].schreibfehler = an;
      name = "controller write fault";
      Schalten(world_.faults, sim::Operation::kWriteVar, s.namen.Kanal.VarDatazs, an);
      break;
    case Stoerung::ServerSchreibfehler:
      s.server_schreibfehler = an;
      name = "server write fault";
      Schalten(world_.faults, sim::Operation::kWriteItem, s.namen.Kanal.ItemFromPlc, an);
      break;
    case Stoerung::Stillstand:  // the host's, not the simulation's
      return;
  }
  melden_("sim: " + name + (an ? " on for " : " healed for ") +
          (art == Stoerung::Schreibfehler ? "the controller of " + s.arg.mb : s.namen.InstanzName));
  emit FaultsChanged();
}

bool SimDriver::Fault(std::size_t index, Stoerung art) const {
  if (index >= st_.size()) return false;
  const Station& s = st_[index];
  switch (art) {
    case Stoerung::Ausfall:
      return s.ausfall;
    case Stoerung::Status52:
      return s.status52;
    case Stoerung::Schreibfehler:
      return steuerungen_[s.steuerung].schreibfehler;
    case Stoerung::ServerSchreibfehler:
      return s.server_schreibfehler;
    case Stoerung::Stillstand:
      return false;
  }
  return false;
}

void SimDriver::ScheduleFaults(const std::vector<FaultArg>& faults) {
  struct Schaltung {
    double zeit;
    std::size_t index;
    Stoerung art;
    bool an;
  };
  std::vector<Schaltung> plan;
  for (const FaultArg& f : faults) {
    if (f.art == Stoerung::Stillstand) continue;  // the host holds its thread itself
    const auto index = static_cast<std::size_t>(f.station - 1);
    plan.push_back({f.nach, index, f.art, true});
    if (f.bis) plan.push_back({*f.bis, index, f.art, false});
  }
  std::stable_sort(plan.begin(), plan.end(), [](const Schaltung& a, const Schaltung& b) {
    return a.zeit < b.zeit || (a.zeit == b.zeit && !a.an && b.an);
  });
  // Precise timers due at one moment fire in the order they were started (coarse ones may
  // be moved apart).
  for (const Schaltung& s : plan) {
    QTimer::singleShot(static_cast<int>(std::lround(s.zeit * 1000)), Qt::PreciseTimer, this,
                       [this, s] { SetFault(s.index, s.art, s.an); });
  }
}

void SimDriver::ReportStatusWrites(bool an) {
  if (!an) {
    world_.recorder.echo = nullptr;
    return;
  }
  // The world records the write as "var-write NAME i16:N", with " failed" for a failed one.
  // The name ends at one of the line's blanks: each is tried, in the map of the status
  // variables, and every controller whose name it is reports (in the controllers' order).
  world_.recorder.echo = [this](const std::string& zeile) {
    constexpr std::string_view kVorn = "var-write ";
    if (zeile.rfind(kVorn, 0) != 0) return;
    std::vector<std::pair<std::size_t, std::size_t>> treffer;  // (controller, end of its name)
    for (std::size_t blank = zeile.find(' ', kVorn.size()); blank != std::string::npos;
         blank = zeile.find(' ', blank + 1)) {
      const auto it = nach_zustand_.find(zeile.substr(kVorn.size(), blank - kVorn.size()));
      if (it != nach_zustand_.end()) treffer.emplace_back(it->second, blank);
    }
    std::sort(treffer.begin(), treffer.end());
    for (const auto& [index, ende] : treffer) {
      std::string wert = zeile.substr(ende + 1);
      if (wert.rfind("i16:", 0) == 0) wert.erase(0, 4);
      melden_("sim: controller of " + steuerungen_[index].mb + " gets status " + wert);
    }
  };
}

void SimDriver::HealAll() {
  for (std::size_t i = 0; i < st_.size(); ++i) {
    for (Stoerung art : {Stoerung::Ausfall, Stoerung::Status52, Stoerung::Schreibfehler,
                         Stoerung::ServerSchreibfehler}) {
      if (Fault(i, art)) SetFault(i, art, false);
    }
  }
}

}  // namespace quorvel::station
