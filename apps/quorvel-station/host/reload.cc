// A reload of the host's station list: the stations that leave are torn down as at exit, the
// new ones start after the others, and those that stay are not touched.
#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_set>

#include "host/host.h"
#include "model/qvl.h"
#include "qt_event_pump.h"
#include "service/journal.h"
#include "service/notify.h"
#include "sim/sim_driver.h"

namespace quorvel::station {

namespace {

// A station as a key: a list of 100 000 is compared with another in one pass each.
std::string Key(const StationArg& s) {
  return std::to_string(s.number) + ':' + std::to_string(s.machine) + ':' + s.mb;
}

}  // namespace

const std::vector<StationArg>& Host::Stations() const {
  static const std::vector<StationArg> none;
  return driver_ ? driver_->stations() : none;
}

Host::ReloadCounts Host::Reload(const std::vector<StationArg>& wanted,
                                const std::function<bool()>& should_stop) {
  ReloadCounts counts;
  if (stopped_ || !ready_ || !driver_ || !panels_) return counts;
  const std::vector<StationArg>& running = driver_->stations();
  std::unordered_set<std::string> wanted_keys, running_keys;
  for (const StationArg& s : wanted) wanted_keys.insert(Key(s));
  std::vector<std::size_t> leaving;
  for (std::size_t i = 0; i < running.size() && i < controls_.size(); ++i) {
    running_keys.insert(Key(running[i]));
    if (wanted_keys.count(Key(running[i])) == 0) leaving.push_back(i);
  }
  std::vector<StationArg> joining;
  for (const StationArg& s : wanted) {
    if (running_keys.insert(Key(s)).second) joining.push_back(s);
  }
  counts.kept = std::min(running.size(), controls_.size()) - leaving.size();
  for (const std::size_t i : leaving)
    counts.removed_names.push_back(controls_[i]->Instanz().InstanzName);
  if (leaving.empty() && joining.empty()) return counts;

  // No station ticks while others are torn down or started: a turn of a teardown or of an
  // Init would otherwise run other stations' ticks inside it. Released however this ends; the
  // ticks that came due meanwhile run once each from the event loop.
  struct Held {
    Held() { qt::QtEventPump::HoldTicks(); }
    ~Held() { qt::QtEventPump::ReleaseTicks(); }
  } held;

  if (!leaving.empty()) {
    // Their teardown as at exit: status 0 to each controller, shown as the exit shows it.
    driver_->ReportStatusWrites(true);
    for (const std::size_t i : leaving) {
      Flag value = kWahr;
      controls_[i]->Terminate(value);
      panels_->Attach(i, nullptr);
    }
    driver_->ReportStatusWrites(false);
    // From the last, so that the indices of those still to go stay as they are.
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
      const auto at = static_cast<std::ptrdiff_t>(*it);
      gate_.Forget(controls_[*it]->Instanz().InstanzName);
      controls_.erase(controls_.begin() + at);
      if (*it < measurements_.size()) measurements_.erase(measurements_.begin() + at);
      if (*it < tick_figures_.size()) tick_figures_.erase(tick_figures_.begin() + at);
      if (*it < panel_writes_.size()) panel_writes_.erase(panel_writes_.begin() + at);
      if (*it < status_texts_.size()) status_texts_.erase(status_texts_.begin() + at);
      if (*it < slots_.size()) slots_.erase(slots_.begin() + at);
      panels_->Remove(*it);
      driver_->RemoveStation(*it);
    }
    for (std::size_t k = 0; k < slots_.size(); ++k) *slots_[k] = k;
    // The stations moved up: the next snapshot builds every station's view anew, and the
    // marks made under the old indices are dropped.
    last_stations_.clear();
    marked_.clear();
    is_marked_.assign(controls_.size(), false);
  }

  const std::size_t first = controls_.size();
  driver_->AddStations(joining);
  for (std::size_t i = first; i < driver_->stations().size(); ++i) MakeControl(i);
  panels_->Show();
  for (std::size_t i = first; i < controls_.size(); ++i) {
    if (should_stop && should_stop()) break;
    const StationArg s = driver_->stations()[i];
    controls_[i]->Init(s.number, s.machine, s.mb, kWahr);
    counts.added_names.push_back(controls_[i]->Instanz().InstanzName);
  }
  WarnAboutFiles(first);
  // The new stations' intervals between ticks count from here, as the start's count from its
  // end.
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = first; i < controls_.size(); ++i) {
    Measure(i, now);
    if (tick_figures_[i].ticks > 0) measurements_[i].last_end = now;
  }
  NotifyConnected();
  Publish();
  return counts;
}

}  // namespace quorvel::station
