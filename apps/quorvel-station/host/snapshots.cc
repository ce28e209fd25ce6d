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

// Each station's piece is built again only when the station has changed since: most of
// the stations tick once a second, the snapshots come ten times as often.
std::shared_ptr<const Snapshot> Host::TakeSnapshot() const {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->published_at = std::chrono::steady_clock::now();
  snapshot->deepest_nesting = qt::QtEventPump::DeepestNesting();
  snapshot->plcs = PlcScanViews();
  if (link_) RefreshSession(*link_, UnixTime());
  const std::size_t n = std::min(controls_.size(), measurements_.size());
  snapshot->stations.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TickMeasurement& m = measurements_[i];
    if (!m.snapshot || !MatchesView(i)) m.snapshot = BuildView(i);
    snapshot->stations.push_back(m.snapshot);
  }
  return snapshot;
}

bool Host::MatchesView(std::size_t i) const {
  const QVL& q = *controls_[i];
  const TickMeasurement& m = measurements_[i];
  const StationView& s = *m.snapshot;
  const InstanzDaten& d = q.Instanz();
  const Kennzahlen& k = q.kennzahlen();
  const Kennzahlen& b = m.view_figures;
  // The lines count their writes; the tick figures change with the ticks.
  return *m.lines_written == m.view_lines && m.ticks == m.view_ticks &&
         q.panel().ShapeKomm->FillColor() == m.view_lamp && d.Schritt == s.step &&
         d.Zustand == s.state && q.Station().Status == s.status && q.Station().Nummer == s.number &&
         k.SaetzeZurSteuerung == b.SaetzeZurSteuerung && k.SaetzeZumServer == b.SaetzeZumServer &&
         k.Fehlermeldungen == b.Fehlermeldungen && k.Verbindungsversuche == b.Verbindungsversuche &&
         k.Takte == b.Takte && d.FehlerZeileText.empty() == s.error_time.empty() &&
         d.FehlerZeileZeit == m.view_error_time &&
         q.panel().CommandReset->Enabled() == m.view_reset &&
         q.panel().CommandLogFile->BackColor() == m.view_log_file_colour &&
         q.panel().CommandLevel->Caption() == m.view_level &&
         (!link_ || link_->changes == m.view_link_changes);
}

std::shared_ptr<const StationView> Host::BuildView(std::size_t i) const {
  const QVL& q = *controls_[i];
  TickMeasurement& m = measurements_[i];
  const InstanzDaten& d = q.Instanz();
  const Panel& p = q.panel();
  const Kennzahlen& k = q.kennzahlen();
  m.view_lines = *m.lines_written;
  m.view_ticks = m.ticks;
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
  s->ticks = k.Takte;
  s->last_tick = m.unix_time;
  s->longest_gap = m.longest_gap;
  s->tick_duration = m.duration;
  s->log_file = d.LogfileName;
  const ControllerState c = ControllerOf(d.VarZustand);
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
  return s;
}

}  // namespace quorvel::station
