// The host's snapshots of its stations for the status endpoint.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/ole_time.h"
#include "host/host.h"
#include "host/tick_timing.h"
#include "model/qvl.h"
#include "model/widgets.h"
#include "panels/colour_name.h"
#include "qt_event_pump.h"
#include "service/metrics.h"
#include "service/status_json.h"
#include "transports/modbus.h"

namespace quorvel::station {

namespace {

// The error line keeps the time of day only (local time): its Unix time is the latest moment
// with that time of day, not after now, as last_tick has its time.
double ErrorLineTime(double time_of_day) {
  const double now = UnixTime();
  const auto whole = static_cast<std::time_t>(now);
  std::tm tm{};
  localtime_r(&whole, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const double fraction = time_of_day - std::floor(time_of_day);
  double t = static_cast<double>(std::mktime(&tm)) + std::round(fraction * 86400000.0) / 1000.0;
  if (t > now + 1) t -= 86400;
  return t;
}

}  // namespace

namespace {

// Whether the PLCs' links stand as before: a link that went up or down changes the view of
// every station on it.
bool SameLinks(const std::vector<PlcScans>& a, const std::vector<PlcScans>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].plc != b[i].plc || a[i].up != b[i].up || a[i].tried != b[i].tried ||
        a[i].last_error != b[i].last_error) {
      return false;
    }
  }
  return true;
}

// Whether a station's piece shows its controller's link as it stands: a link's error may
// change while the station shows the same otherwise.
bool SameController(const StationView& s, const ControllerState& c) {
  return s.controller_plc == c.plc && s.controller_up == c.up && s.controller_since == c.since &&
         s.controller_error == c.last_error;
}

}  // namespace

void Host::PanelWritten(std::size_t i) {
  if (i >= panel_writes_.size()) panel_writes_.resize(std::max(i + 1, controls_.size()));
  ++panel_writes_[i];
  MarkChanged(i);
}

void Host::MarkChanged(std::size_t i) const {
  if (i >= is_marked_.size()) is_marked_.resize(std::max(i + 1, controls_.size()));
  if (is_marked_[i]) return;
  is_marked_[i] = true;
  marked_.push_back(i);
}

// Only the stations marked since the last snapshot are looked at, and a station's piece is
// built again only when something it shows has changed: most of the stations tick once a
// second and show the same, the snapshots come ten times as often. The pieces of the
// stations that stayed the same are shared with the last snapshot, in blocks.
std::shared_ptr<const Snapshot> Host::TakeSnapshot() const {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->published_at = std::chrono::steady_clock::now();
  snapshot->deepest_nesting = qt::QtEventPump::DeepestNesting();
  snapshot->plcs = PlcScanViews();
  no_plcs_ = snapshot->plcs.empty();
  if (link_) RefreshSession(*link_, UnixTime());
  const std::size_t n = std::min(controls_.size(), measurements_.size());
  // A PLC's link or the MQTT link that changed may change every station's piece.
  const bool links_changed = !SameLinks(snapshot->plcs, last_plcs_);
  bool every = n != last_stations_.size() || links_changed ||
               (link_ && link_->changes != last_link_changes_);
  const auto look = [&](std::size_t i) {
    TickMeasurement& m = measurements_[i];
    // After a PLC link's change the station's controller is looked up again: the piece kept
    // would show the link as it was.
    if (m.snapshot && MatchesView(i) &&
        (!links_changed || no_plcs_ ||
         SameController(*m.snapshot, ControllerOf(controls_[i]->Instanz().VarZustand)))) {
      // Its panel was written with what it showed already: read again after the next write.
      if (i < panel_writes_.size()) m.view_panel_writes = panel_writes_[i];
      return false;
    }
    m.snapshot = BuildView(i);
    return true;
  };
  if (every) {
    last_stations_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      look(i);
      last_stations_.push_back(measurements_[i].snapshot);
    }
  } else {
    for (const std::size_t i : marked_) {
      if (i < n && look(i)) last_stations_[i] = measurements_[i].snapshot;
    }
  }
  for (const std::size_t i : marked_) {
    if (i < is_marked_.size()) is_marked_[i] = false;
  }
  marked_.clear();
  last_plcs_ = snapshot->plcs;
  if (link_) last_link_changes_ = link_->changes;
  snapshot->stations = last_stations_;
  snapshot->ticks.assign(
      tick_figures_.begin(),
      tick_figures_.begin() + static_cast<std::ptrdiff_t>(std::min(n, tick_figures_.size())));
  snapshot->tick_duration = tick_durations_;
  return snapshot;
}

bool Host::MatchesView(std::size_t i) const {
  const QVL& q = *controls_[i];
  const TickMeasurement& m = measurements_[i];
  const StationView& s = *m.snapshot;
  const InstanzDaten& d = q.Instanz();
  const Kennzahlen& k = q.kennzahlen();
  const Kennzahlen& b = m.view_figures;
  // The panel is read only after a write to it (most ticks write none), its lines only after
  // a write that changed one; the tick figures are not in the view.
  const bool panel_written = i < panel_writes_.size() && panel_writes_[i] != m.view_panel_writes;
  if (panel_written &&
      (*m.lines_written != m.view_lines || q.panel().ShapeKomm->FillColor() != m.view_lamp ||
       q.panel().CommandReset->Enabled() != m.view_reset ||
       q.panel().CommandLogFile->BackColor() != m.view_log_file_colour ||
       q.panel().CommandLevel->Caption() != m.view_level)) {
    return false;
  }
  return d.Schritt == s.step && d.Zustand == s.state && q.Station().Status == s.status &&
         q.Station().Nummer == s.number && k.SaetzeZurSteuerung == b.SaetzeZurSteuerung &&
         k.SaetzeZumServer == b.SaetzeZumServer && k.Fehlermeldungen == b.Fehlermeldungen &&
         k.Verbindungsversuche == b.Verbindungsversuche &&
         d.FehlerZeileText.empty() == s.error_time.empty() &&
         d.FehlerZeileZeit == m.view_error_time && m.last_failure == s.last_failure &&
         (!link_ || link_->changes == m.view_link_changes);
}

std::shared_ptr<const StationView> Host::BuildView(std::size_t i) const {
  const QVL& q = *controls_[i];
  TickMeasurement& m = measurements_[i];
  const InstanzDaten& d = q.Instanz();
  const Panel& p = q.panel();
  const Kennzahlen& k = q.kennzahlen();
  // The view before, with what it was built from: each field of the new one is marked with
  // the build since which it holds its value. A line whose label counted no change since
  // then, the lamp of the same colour, is the same without comparing its text.
  const StationView* before = m.snapshot.get();
  const LineWrites lines_before = m.view_lines;
  const std::uint32_t lamp_before = m.view_lamp;
  m.view_lines = *m.lines_written;
  m.view_panel_writes = i < panel_writes_.size() ? panel_writes_[i] : 0;
  const std::uint32_t lamp = p.ShapeKomm->FillColor();
  if (!m.snapshot || lamp != m.view_lamp) m.lamp_since = UnixTime();
  m.view_lamp = lamp;
  m.view_error_time = d.FehlerZeileZeit;
  m.view_figures = k;
  m.view_reset = p.CommandReset->Enabled();
  m.view_log_file_colour = p.CommandLogFile->BackColor();
  m.view_level = p.CommandLevel->Caption();
  auto s = std::make_shared<StationView>();
  s->instance = d.InstanzName;
  s->designation = q.Station().MaschinenBezeichnung;
  s->number = q.Station().Nummer;
  s->step = d.Schritt;
  s->state = d.Zustand;
  s->status = q.Station().Status;
  s->lamp = ColourName(m.view_lamp);
  s->lamp_since = m.lamp_since;
  s->heading = p.Überschrift->TextOff();
  s->reset_enabled = m.view_reset;
  s->level = m.view_level;
  s->log_file_marked = m.view_log_file_colour == kRot;
  s->comm_line = p.KommText->TextOff();
  s->error_line = p.FehlerText->TextOff();
  if (!d.FehlerZeileText.empty()) s->error_time = UtcText(ErrorLineTime(d.FehlerZeileZeit));
  s->records_to_controller = k.SaetzeZurSteuerung;
  s->records_to_server = k.SaetzeZumServer;
  s->failures_reported = k.Fehlermeldungen;
  s->connection_attempts = k.Verbindungsversuche;
  s->log_file = d.LogfileName;
  // Without a PLC link every station has the simulated controller: none is looked up.
  const ControllerState c = no_plcs_ ? ControllerState{} : ControllerOf(d.VarZustand);
  s->controller_plc = c.plc;
  s->controller_up = c.up;
  s->controller_since = c.since;
  s->controller_error = c.last_error;
  if (link_) {
    m.view_link_changes = link_->changes;
    s->server_broker = link_->broker;
    s->server_connected = link_->connected;
    s->server_since = link_->since;
    s->server_error = link_->session_error;
    // A new cause from the MQTT link is the station's latest failure, as a report is.
    if (auto f = link_->last_failure.find(d.InstanzName);
        f != link_->last_failure.end() && f->second != m.link_failure) {
      m.link_failure = f->second;
      m.last_failure = f->second;
    }
    if (auto n = link_->superseded.find(d.InstanzName); n != link_->superseded.end()) {
      s->records_superseded = n->second;
    }
  }
  s->last_failure = m.last_failure;

  s->line = m.view_line;
  s->build = ++m.builds;
  if (before == nullptr) {
    s->changed_at.fill(s->build);
    return s;
  }
  const auto mark = [&](ViewField f, bool same) {
    const auto at = static_cast<std::size_t>(f);
    s->changed_at[at] = same ? before->changed_at[at] : s->build;
  };
  const StationView& b = *before;
  mark(ViewField::kInstance, b.instance == s->instance);
  mark(ViewField::kDesignation, b.designation == s->designation);
  mark(ViewField::kNumber, b.number == s->number);
  mark(ViewField::kStep, b.step == s->step);
  mark(ViewField::kState, b.state == s->state);
  mark(ViewField::kStatus, b.status == s->status);
  mark(ViewField::kLamp, lamp == lamp_before || b.lamp == s->lamp);
  mark(ViewField::kLampSince, b.lamp_since == s->lamp_since);
  mark(ViewField::kHeading,
       m.view_lines.heading == lines_before.heading || b.heading == s->heading);
  mark(ViewField::kCommLine, m.view_lines.comm == lines_before.comm || b.comm_line == s->comm_line);
  mark(ViewField::kErrorLine,
       m.view_lines.error == lines_before.error || b.error_line == s->error_line);
  mark(ViewField::kErrorTime, b.error_time == s->error_time);
  mark(ViewField::kResetEnabled, b.reset_enabled == s->reset_enabled);
  mark(ViewField::kLevel, b.level == s->level);
  mark(ViewField::kLogFileMarked, b.log_file_marked == s->log_file_marked);
  mark(ViewField::kRecordsToController, b.records_to_controller == s->records_to_controller);
  mark(ViewField::kRecordsToServer, b.records_to_server == s->records_to_server);
  mark(ViewField::kFailuresReported, b.failures_reported == s->failures_reported);
  mark(ViewField::kConnectionAttempts, b.connection_attempts == s->connection_attempts);
  mark(ViewField::kLogFile, b.log_file == s->log_file);
  mark(ViewField::kServerBroker, b.server_broker == s->server_broker);
  mark(ViewField::kServerConnected, b.server_connected == s->server_connected);
  mark(ViewField::kServerSince, b.server_since == s->server_since);
  mark(ViewField::kServerError, b.server_error == s->server_error);
  mark(ViewField::kControllerPlc, b.controller_plc == s->controller_plc);
  mark(ViewField::kControllerUp, b.controller_up == s->controller_up);
  mark(ViewField::kControllerSince, b.controller_since == s->controller_since);
  mark(ViewField::kControllerError, b.controller_error == s->controller_error);
  mark(ViewField::kLastFailure, b.last_failure == s->last_failure);
  mark(ViewField::kRecordsSuperseded, b.records_superseded == s->records_superseded);
  return s;
}

}  // namespace quorvel::station
