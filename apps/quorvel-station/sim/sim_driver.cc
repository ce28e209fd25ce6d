#include "sim/sim_driver.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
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
  std::vector<std::int32_t> elements = {counter >> 16, counter & 0xFFFF, id, value};
  elements.reserve(SimDriver::kElements);
  for (int j = 4; j < SimDriver::kElements; ++j) elements.push_back((counter * 31 + j * 7) % 1000);
  return Wert::Longs(std::move(elements));
}

// A line put together from its pieces in one allocation: every second the driver tells of a
// record or a result for each of many stations, and chained additions would allocate each
// piece's sum again.
std::string Line(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string line;
  line.reserve(size);
  for (const std::string_view piece : pieces) line.append(piece);
  return line;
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
  // The controllers by their record array's name, while they are made: a station finds its
  // designation's without asking every one.
  std::unordered_map<std::string, std::size_t> by_array;
  // Room for every station at once: grown by doubling, the lists would hold up to twice the
  // room they need.
  station_states_.reserve(stations_.size());
  controllers_.reserve(stations_.size());
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    const StationArg& arg = stations_[i];
    const StationsNamen names = NamenDerStation(arg.mb, arg.number);
    Station s;
    s.offer = static_cast<std::int32_t>(arg.number) * 1000;
    const auto [place, made] = by_array.try_emplace(names.Kanal.VarDatazs, controllers_.size());
    s.controller = place->second;
    if (made) {
      Controller c;
      c.mb = arg.mb;
      c.number = arg.number;
      by_status_variable_.try_emplace(names.VarZustand, controllers_.size());
      controllers_.push_back(std::move(c));
    }
    // Stations offer in turn rather than all in the same second.
    s.next_offer = 3 + static_cast<int>(i % kOfferEvery);
    station_states_.push_back(s);
  }
  // Stations that share designations share controllers: the room for the others goes back.
  controllers_.shrink_to_fit();
  second_timer_.setInterval(1000);
  connect(&second_timer_, &QTimer::timeout, this, &SimDriver::Step);
  // The queue is drained 20 ms after an event comes to it (if no tick's turn has drained it
  // before): a timer running all the time would wake the thread 50 times a second.
  drain_.setInterval(20);
  drain_.setSingleShot(true);
  connect(&drain_, &QTimer::timeout, this, [this] { world_.pump->DoEvents(); });
}

SimDriver::~SimDriver() {
  world_.pump->on_post = nullptr;
  world_.pump->ending = nullptr;
}

void SimDriver::Bind() {
  // Those bound already stay bound, also when some before them have left the lists.
  bound_stations_ = std::min(bound_stations_, station_states_.size());
  bound_controllers_ = std::min(bound_controllers_, controllers_.size());
  for (std::size_t i = bound_stations_; i < station_states_.size(); ++i) {
    Station& s = station_states_[i];
    const StationsNamen names = NamenDerStation(stations_[i].mb, stations_[i].number);
    s.to_plc = &world_.server->PlaceOf(names.Kanal.ItemToPlc);
    s.from_plc = &world_.server->PlaceOf(names.Kanal.ItemFromPlc);
  }
  for (std::size_t i = bound_controllers_; i < controllers_.size(); ++i) {
    Controller& c = controllers_[i];
    const StationsNamen names = NamenDerStation(c.mb, c.number);
    c.datazs = &world_.controller->PlaceOf(names.Kanal.VarDatazs);
    c.datazsauf = &world_.controller->PlaceOf(names.Kanal.VarDatazsauf);
    c.datavs = &world_.controller->PlaceOf(names.Kanal.VarDatavs);
    c.datavsauf = &world_.controller->PlaceOf(names.Kanal.VarDatavsauf);
  }
  bound_stations_ = station_states_.size();
  bound_controllers_ = controllers_.size();
}

void SimDriver::Prepare() {
  Bind();
  Clear(0, 0);
}

void SimDriver::Clear(std::size_t first_station, std::size_t first_controller) {
  for (std::size_t i = first_station; i < station_states_.size(); ++i) {
    Station& s = station_states_[i];
    world_.server->SetItem(*s.to_plc, EmptyRecord());
    world_.server->SetItem(*s.from_plc, EmptyRecord());
    s.received_changes = sim::SimServer::ItemChanges(*s.from_plc);
  }
  for (std::size_t i = first_controller; i < controllers_.size(); ++i) {
    const Controller& c = controllers_[i];
    sim::SimController& controller = *world_.controller;
    controller.Set(*c.datazs, EmptyRecord());
    controller.Set(*c.datazsauf, Wert::Long(0));
    controller.Set(*c.datavs, EmptyRecord());
    controller.Set(*c.datavsauf, Wert::Long(0));
    controller.Set(NamenDerStation(c.mb, c.number).VarZustand, Wert::Integer(0));
  }
}

void SimDriver::AddStations(const std::vector<StationArg>& stations) {
  const std::size_t first = station_states_.size();
  const std::size_t first_controller = controllers_.size();
  for (const StationArg& arg : stations) {
    const StationsNamen names = NamenDerStation(arg.mb, arg.number);
    Station s;
    s.offer = static_cast<std::int32_t>(arg.number) * 1000;
    const auto [place, made] =
        by_status_variable_.try_emplace(names.VarZustand, controllers_.size());
    s.controller = place->second;
    if (made) {
      Controller c;
      c.mb = arg.mb;
      c.number = arg.number;
      controllers_.push_back(std::move(c));
    }
    s.next_offer = now_ + 3 + static_cast<int>(stations_.size() % kOfferEvery);
    stations_.push_back(arg);
    station_states_.push_back(s);
  }
  Bind();
  Clear(first, first_controller);
}

void SimDriver::RemoveStation(std::size_t index) {
  if (index >= station_states_.size()) return;
  station_states_.erase(station_states_.begin() + static_cast<std::ptrdiff_t>(index));
  stations_.erase(stations_.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < bound_stations_) --bound_stations_;
}

std::size_t SimDriver::IndexOf(const std::string& instance) const {
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    if (NamenDerStation(stations_[i].mb, stations_[i].number).InstanzName == instance) return i;
  }
  return stations_.size();
}

void SimDriver::Start() {
  second_timer_.start();
  world_.pump->on_post = [this] {
    if (!drain_.isActive()) drain_.start();
  };
  // A signal or the end of the run stops a round of the stations' notifications as it stops
  // their ticks: the event loop gets control back after the handler under way.
  world_.pump->ending = [] { return qt::QtEventPump::Stopping(); };
  if (!world_.pump->Empty()) drain_.start();
}

void SimDriver::Step() {
  // The run is ending: no more work for the stations.
  if (qt::QtEventPump::Stopping()) return;
  Bind();
  ++now_;
  if (server_simulated_) {
    for (Station& s : station_states_) Receive(s);
  }
  for (Controller& c : controllers_) {
    Result(c);
    TakeOver(c);
  }
  for (std::size_t i = 0; i < station_states_.size(); ++i) {
    if (server_simulated_ && now_ >= station_states_[i].next_offer) Offer(i);
  }
}

void SimDriver::Offer(std::size_t index) {
  Station& s = station_states_[index];
  s.next_offer = now_ + kOfferEvery;
  ++s.offer;
  world_.server->SetItem(*s.to_plc, Record(s.offer, stations_[index].number, 100 + s.offer % 7));
  const std::string& item = s.to_plc->first;
  const int announced = world_.server->Notify(*s.to_plc);
  report_(Line({"sim: server offers order ", std::to_string(s.offer), " on ", item,
                announced > 0 ? "" : " (no one registered)"}));
}

void SimDriver::TakeOver(Controller& c) {
  // The component has written a record into the controller's array: the controller
  // acknowledges it by setting its counter variable to the record's counter. The array is read
  // only when it has changed since the last look.
  const std::uint64_t changes = sim::SimController::Changes(*c.datazs);
  if (changes == c.array_changes) return;
  c.array_changes = changes;
  const std::int32_t counter = OrderCounter(c.datazs->second.value);
  if (counter == 0 || counter == c.taken_over) return;
  c.taken_over = counter;
  world_.controller->Set(*c.datazsauf, Wert::Long(counter));
  c.pending.emplace_back(now_ + kResultAfter, counter);
  report_(Line({"sim: controller of ", c.mb, " took over order ", std::to_string(counter)}));
}

void SimDriver::Result(Controller& c) {
  // One inspection result at a time: every fifth part is rejected (2), the others pass (1).
  if (c.pending.empty() || now_ < c.pending.front().first) return;
  const std::int32_t order = c.pending.front().second;
  c.pending.erase(c.pending.begin());
  ++c.results;
  const std::int32_t verdict = order % 5 == 0 ? 2 : 1;
  world_.controller->Set(*c.datavs, Record(order, order / 1000, verdict));
  world_.controller->Set(*c.datavsauf, Wert::Long(c.results));
  report_(Line({"sim: controller of ", c.mb, " reports result of order ", std::to_string(order),
                verdict == 1 ? " (pass)" : " (reject)"}));
}

void SimDriver::Receive(Station& s) {
  // The item is read only when its value has changed since the last look.
  const std::uint64_t changes = sim::SimServer::ItemChanges(*s.from_plc);
  if (changes == s.received_changes) return;
  s.received_changes = changes;
  report_(
      Line({"sim: server received result of order ",
            std::to_string(OrderCounter(s.from_plc->second.value)), " on ", s.from_plc->first}));
}

void SimDriver::SetFault(std::size_t index, FaultKind kind, bool on) {
  if (index >= station_states_.size()) return;
  Station& s = station_states_[index];
  const StationsNamen names = NamenDerStation(stations_[index].mb, stations_[index].number);
  std::string name;
  switch (kind) {
    case FaultKind::Outage:
      s.outage = on;
      name = "server outage";
      Switch(world_.faults, sim::Operation::kErrorStatus, names.InstanzName, on);
      break;
    case FaultKind::Status52:
      s.status52 = on;
      name = "bad server status 52";
      world_.server->SetErrorStatus(names.InstanzName, Wert::Integer(on ? 2 : 1));
      break;
    case FaultKind::ControllerWrite:
      // The controller of the station: shared by the stations of its designation.
      controllers_[s.controller].write_fault = on;
      name = "controller write fault";
      Switch(world_.faults, sim::Operation::kWriteVar, names.Kanal.VarDatazs, on);
      break;
    case FaultKind::ServerWrite:
      s.server_write_fault = on;
      name = "server write fault";
      Switch(world_.faults, sim::Operation::kWriteItem, names.Kanal.ItemFromPlc, on);
      break;
    case FaultKind::Stall:  // the host's, not the simulation's
      return;
  }
  report_("sim: " + name + (on ? " on for " : " healed for ") +
          (kind == FaultKind::ControllerWrite ? "the controller of " + stations_[index].mb
                                              : names.InstanzName));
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
  struct Switching {
    double time_point;
    std::string instance;
    FaultKind kind;
    bool on;
  };
  std::vector<Switching> plan;
  for (const FaultArg& f : faults) {
    if (f.kind == FaultKind::Stall) continue;  // the host holds its thread itself
    // A fault belongs to its station, found by name when it switches: a reload may have
    // moved the station in the list, or removed it.
    const auto index = static_cast<std::size_t>(f.station - 1);
    if (index >= stations_.size()) continue;
    const std::string instance =
        NamenDerStation(stations_[index].mb, stations_[index].number).InstanzName;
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
