#include "sim/sim_driver.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/fehler.h"
#include "qt_event_pump.h"

namespace quorvel::station {

namespace {

Wert EmptyRecord() { return Wert::Feld(Wert::ElementTyp::Long, SimDriver::kElements); }

// A record whose counter is `counter`, with `id` and `value` after it and a pattern in
// the rest, so that a record that arrives can be told from the last.
Wert Record(std::int32_t counter, std::int32_t id, std::int32_t value) {
  Wert record = EmptyRecord();
  record.SetzeElement(0, Wert::Long(counter >> 16));
  record.SetzeElement(1, Wert::Long(counter & 0xFFFF));
  record.SetzeElement(2, Wert::Long(id));
  record.SetzeElement(3, Wert::Long(value));
  for (int j = 4; j < SimDriver::kElements; ++j) {
    record.SetzeElement(j, Wert::Long((counter * 31 + j * 7) % 1000));
  }
  return record;
}

// Switches an operation's fault for one name on or off.
void Switch(sim::Faults& faults, sim::Operation op, const std::string& name, bool on) {
  if (on) {
    faults.Fail(op, name);
  } else {
    faults.Heal(op, name);
  }
}

}  // namespace

std::int32_t OrderCounter(const Wert& record) {
  if (!record.IstFeld() || record.UBound() < 1) return 0;
  try {
    return record.Element(0).AlsLong() * 65536 + record.Element(1).AlsLong();
  } catch (...) {
    return 0;
  }
}

SimDriver::SimDriver(sim::SimWorld& world, std::vector<StationArg> stations,
                     std::function<void(const std::string&)> report, QObject* parent)
    : QObject(parent), world_(world), stations_(std::move(stations)), report_(std::move(report)) {
  // The world records every call; a long run reads none of it. Kept, the lines of a second of
  // ten thousand stations are megabytes, and the heap they churn slows every allocation.
  world_.recorder.keep_lines = false;
  for (std::size_t i = 0; i < stations_.size(); ++i) AddStation(stations_[i], i);
  second_timer_.setInterval(1000);
  connect(&second_timer_, &QTimer::timeout, this, &SimDriver::Step);
  // The queue is drained 20 ms after an event comes to it (if no tick's turn has drained it
  // before): a timer running all the time would wake the thread 50 times a second.
  drain_.setInterval(20);
  drain_.setSingleShot(true);
  connect(&drain_, &QTimer::timeout, this, [this] { world_.pump->DoEvents(); });
}

SimDriver::~SimDriver() { world_.pump->on_post = nullptr; }

bool SimDriver::AddStation(const StationArg& arg, std::size_t position) {
  Station s;
  s.arg = arg;
  s.names = NamenDerStation(s.arg.mb, s.arg.number);
  s.offer = static_cast<std::int32_t>(s.arg.number) * 1000;
  const auto [place, made] =
      by_status_variable_.try_emplace(s.names.VarZustand, controllers_.size());
  s.controller = place->second;
  if (made) {
    Controller c;
    c.names = s.names;
    c.mb = s.arg.mb;
    controllers_.push_back(std::move(c));
  }
  // Stations offer in turn rather than all in the same second.
  s.next_offer = now_ + 3 + static_cast<int>(position % kOfferEvery);
  station_states_.push_back(std::move(s));
  return made;
}

void SimDriver::PrepareStation(Station& s) {
  world_.server->SetItem(s.names.Kanal.ItemToPlc, EmptyRecord());
  world_.server->SetItem(s.names.Kanal.ItemFromPlc, EmptyRecord());
  s.received_changes = world_.server->ItemChanges(s.names.Kanal.ItemFromPlc);
}

void SimDriver::PrepareController(const Controller& c) {
  world_.controller->Set(c.names.Kanal.VarDatazs, EmptyRecord());
  world_.controller->Set(c.names.Kanal.VarDatazsauf, Wert::Long(0));
  world_.controller->Set(c.names.Kanal.VarDatavs, EmptyRecord());
  world_.controller->Set(c.names.Kanal.VarDatavsauf, Wert::Long(0));
  world_.controller->Set(c.names.VarZustand, Wert::Integer(0));
}

void SimDriver::Prepare() {
  for (Station& s : station_states_) PrepareStation(s);
  for (const Controller& c : controllers_) PrepareController(c);
}

void SimDriver::AddStations(const std::vector<StationArg>& stations) {
  for (const StationArg& arg : stations) {
    const bool new_controller = AddStation(arg, stations_.size());
    stations_.push_back(arg);
    PrepareStation(station_states_.back());
    if (new_controller) PrepareController(controllers_.back());
  }
}

void SimDriver::RemoveStation(std::size_t index) {
  if (index >= station_states_.size()) return;
  station_states_.erase(station_states_.begin() + static_cast<std::ptrdiff_t>(index));
  stations_.erase(stations_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::size_t SimDriver::IndexOf(const std::string& instance) const {
  for (std::size_t i = 0; i < station_states_.size(); ++i) {
    if (station_states_[i].names.InstanzName == instance) return i;
  }
  return station_states_.size();
}

void SimDriver::Start() {
  second_timer_.start();
  world_.pump->on_post = [this] {
    if (!drain_.isActive()) drain_.start();
  };
  if (!world_.pump->Empty()) drain_.start();
}

void SimDriver::Step() {
  // The run is ending: no more work for the stations.
  if (qt::QtEventPump::Stopping()) return;
  ++now_;
  if (server_simulated_) {
    for (Station& s : station_states_) Receive(s);
  }
  for (Controller& c : controllers_) {
    Result(c);
    TakeOver(c);
  }
  for (Station& s : station_states_) {
    if (server_simulated_ && now_ >= s.next_offer) Offer(s);
  }
}

void SimDriver::Offer(Station& s) {
  s.next_offer = now_ + kOfferEvery;
  ++s.offer;
  world_.server->SetItem(s.names.Kanal.ItemToPlc, Record(s.offer, s.arg.number, 100 + s.offer % 7));
  const int announced = world_.server->Notify(s.names.Kanal.ItemToPlc);
  report_("sim: server offers order " + std::to_string(s.offer) + " on " + s.names.Kanal.ItemToPlc +
          (announced > 0 ? "" : " (no one registered)"));
}

void SimDriver::TakeOver(Controller& c) {
  // The component has written a record into the controller's array: the controller
  // acknowledges it by setting its counter variable to the record's counter. The array is read
  // only when it has changed since the last look.
  const std::uint64_t changes = world_.controller->Changes(c.names.Kanal.VarDatazs);
  if (changes == c.array_changes) return;
  c.array_changes = changes;
  const std::int32_t counter = OrderCounter(world_.controller->Get(c.names.Kanal.VarDatazs));
  if (counter == 0 || counter == c.taken_over) return;
  c.taken_over = counter;
  world_.controller->Set(c.names.Kanal.VarDatazsauf, Wert::Long(counter));
  c.pending.emplace_back(now_ + kResultAfter, counter);
  report_("sim: controller of " + c.mb + " took over order " + std::to_string(counter));
}

void SimDriver::Result(Controller& c) {
  // One inspection result at a time: every fifth part is rejected (2), the others pass (1).
  if (c.pending.empty() || now_ < c.pending.front().first) return;
  const std::int32_t order = c.pending.front().second;
  c.pending.pop_front();
  ++c.results;
  const std::int32_t verdict = order % 5 == 0 ? 2 : 1;
  world_.controller->Set(c.names.Kanal.VarDatavs, Record(order, order / 1000, verdict));
  world_.controller->Set(c.names.Kanal.VarDatavsauf, Wert::Long(c.results));
  report_("sim: controller of " + c.mb + " reports result of order " + std::to_string(order) +
          (verdict == 1 ? " (pass)" : " (reject)"));
}

void SimDriver::Receive(Station& s) {
  // The item is read only when its value has changed since the last look.
  const std::uint64_t changes = world_.server->ItemChanges(s.names.Kanal.ItemFromPlc);
  if (changes == s.received_changes) return;
  s.received_changes = changes;
  const Wert now = world_.server->Item(s.names.Kanal.ItemFromPlc);
  report_("sim: server received result of order " + std::to_string(OrderCounter(now)) + " on " +
          s.names.Kanal.ItemFromPlc);
}

void SimDriver::SetFault(std::size_t index, FaultKind kind, bool on) {
  if (index >= station_states_.size()) return;
  Station& s = station_states_[index];
  std::string name;
  switch (kind) {
    case FaultKind::Outage:
      s.outage = on;
      name = "server outage";
      Switch(world_.faults, sim::Operation::kErrorStatus, s.names.InstanzName, on);
      break;
    case FaultKind::Status52:
      s.status52 = on;
      name = "bad server status 52";
      world_.server->SetErrorStatus(s.names.InstanzName, Wert::Integer(on ? 2 : 1));
      break;
    case FaultKind::ControllerWrite:
      // The controller of the station: shared by the stations of its designation.
      controllers_[s.controller].write_fault = on;
      name = "controller write fault";
      Switch(world_.faults, sim::Operation::kWriteVar, s.names.Kanal.VarDatazs, on);
      break;
    case FaultKind::ServerWrite:
      s.server_write_fault = on;
      name = "server write fault";
      Switch(world_.faults, sim::Operation::kWriteItem, s.names.Kanal.ItemFromPlc, on);
      break;
    case FaultKind::Stall:  // the host's, not the simulation's
      return;
  }
  report_(
      "sim: " + name + (on ? " on for " : " healed for ") +
      (kind == FaultKind::ControllerWrite ? "the controller of " + s.arg.mb : s.names.InstanzName));
  emit FaultsChanged();
}

bool SimDriver::Fault(std::size_t index, FaultKind kind) const {
  if (index >= station_states_.size()) return false;
  const Station& s = station_states_[index];
  switch (kind) {
    case FaultKind::Outage:
      return s.outage;
    case FaultKind::Status52:
      return s.status52;
    case FaultKind::ControllerWrite:
      return controllers_[s.controller].write_fault;
    case FaultKind::ServerWrite:
      return s.server_write_fault;
    case FaultKind::Stall:
      return false;
  }
  return false;
}

void SimDriver::ScheduleFaults(const std::vector<FaultArg>& faults) {
  // A fault belongs to its station, found by name when it switches: a reload may have moved
  // the station in the list, or removed it.
  struct Switching {
    double time_point;
    std::string instance;
    FaultKind kind;
    bool on;
  };
  std::vector<Switching> plan;
  for (const FaultArg& f : faults) {
    if (f.kind == FaultKind::Stall) continue;  // the host holds its thread itself
    const auto index = static_cast<std::size_t>(f.station - 1);
    if (index >= station_states_.size()) continue;
    const std::string& instance = station_states_[index].names.InstanzName;
    plan.push_back({f.from, instance, f.kind, true});
    if (f.until) plan.push_back({*f.until, instance, f.kind, false});
  }
  std::stable_sort(plan.begin(), plan.end(), [](const Switching& a, const Switching& b) {
    return a.time_point < b.time_point || (a.time_point == b.time_point && !a.on && b.on);
  });
  // Precise timers due at one moment fire in the order they were started (coarse ones may
  // be moved apart).
  for (const Switching& s : plan) {
    QTimer::singleShot(static_cast<int>(std::lround(s.time_point * 1000)), Qt::PreciseTimer, this,
                       [this, s] { SetFault(IndexOf(s.instance), s.kind, s.on); });
  }
}

void SimDriver::ReportStatusWrites(bool on) {
  if (!on) {
    world_.recorder.echo = nullptr;
    return;
  }
  // The world records the write as "var-write NAME i16:N", with " failed" for a failed one.
  // The name ends at one of the line's blanks: each is tried, in the map of the status
  // variables, and every controller whose name it is reports (in the controllers' order).
  world_.recorder.echo = [this](const std::string& line) {
    constexpr std::string_view kPrefix = "var-write ";
    if (line.rfind(kPrefix, 0) != 0) return;
    std::vector<std::pair<std::size_t, std::size_t>> found;  // (controller, end of its name)
    for (std::size_t blank = line.find(' ', kPrefix.size()); blank != std::string::npos;
         blank = line.find(' ', blank + 1)) {
      const auto it = by_status_variable_.find(line.substr(kPrefix.size(), blank - kPrefix.size()));
      if (it != by_status_variable_.end()) found.emplace_back(it->second, blank);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [index, end] : found) {
      std::string value = line.substr(end + 1);
      if (value.rfind("i16:", 0) == 0) value.erase(0, 4);
      report_("sim: controller of " + controllers_[index].mb + " gets status " + value);
    }
  };
}

void SimDriver::HealAll() {
  for (std::size_t i = 0; i < station_states_.size(); ++i) {
    for (FaultKind kind : {FaultKind::Outage, FaultKind::Status52, FaultKind::ControllerWrite,
                           FaultKind::ServerWrite}) {
      if (Fault(i, kind)) SetFault(i, kind, false);
    }
  }
}

}  // namespace quorvel::station
