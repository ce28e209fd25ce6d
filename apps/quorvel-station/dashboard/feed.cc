#include "feed.h"

#include <nlohmann/json.hpp>

namespace quorvel::station::dashboard {

namespace {

// A time as the page reads it: Unix seconds; null for none.
nlohmann::ordered_json Zeit(double unix_sekunden) {
  return unix_sekunden > 0 ? nlohmann::ordered_json(unix_sekunden) : nullptr;
}

nlohmann::ordered_json TextOderNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

bool Spaet(const StationsBild& s, double jetzt) {
  return s.letzter_takt > 0 && jetzt - s.letzter_takt > kTickLate;
}

}  // namespace

bool SameOnDashboard(const StationsBild& a, const StationsBild& b) {
  return a.instanz == b.instanz && a.bezeichnung == b.bezeichnung && a.nummer == b.nummer &&
         a.schritt == b.schritt && a.zustand == b.zustand && a.status == b.status &&
         a.lampe == b.lampe && a.lampe_seit == b.lampe_seit && a.ueberschrift == b.ueberschrift &&
         a.komm_zeile == b.komm_zeile && a.fehler_zeile == b.fehler_zeile &&
         a.fehler_zeit == b.fehler_zeit && a.reset_frei == b.reset_frei && a.stufe == b.stufe &&
         a.logdatei_markiert == b.logdatei_markiert &&
         a.saetze_zur_steuerung == b.saetze_zur_steuerung &&
         a.saetze_zum_server == b.saetze_zum_server && a.fehlermeldungen == b.fehlermeldungen &&
         a.verbindungsversuche == b.verbindungsversuche && a.steuerung == b.steuerung &&
         a.server == b.server && a.logdatei == b.logdatei;
}

void AppendStation(std::string& aus, const StationsBild& s, std::size_t index, bool spaet) {
  const nlohmann::ordered_json j = {
      {"index", index},
      {"instance", s.instanz},
      {"designation", s.bezeichnung},
      {"number", s.nummer},
      {"heading", s.ueberschrift},
      {"step", s.schritt},
      {"state", s.zustand},
      {"status", s.status},
      {"lamp", s.lampe},
      {"lamp_since", Zeit(s.lampe_seit)},
      {"communication_line", s.komm_zeile},
      {"error_line", s.fehler_zeile},
      {"error_line_time", TextOderNull(s.fehler_zeit)},
      {"reset_enabled", s.reset_frei},
      {"level", s.stufe},
      {"log_file_marked", s.logdatei_markiert},
      {"records_to_controller", s.saetze_zur_steuerung},
      {"records_to_server", s.saetze_zum_server},
      {"failures_reported", s.fehlermeldungen},
      {"connection_attempts", s.verbindungsversuche},
      {"tick_late", spaet},
      // Only a late tick's time stays true between the answers that carry the station.
      {"last_tick", spaet ? Zeit(s.letzter_takt) : nullptr},
      {"controller", TextOderNull(s.steuerung)},
      {"server", TextOderNull(s.server)},
      {"log_file", s.logdatei},
  };
  aus += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Feed::Aktualisieren(const std::shared_ptr<const Momentaufnahme>& bild, double now) {
  // The same snapshot a moment later only needs its late ticks looked at again.
  if (bild == bild_ && now - zeit_ < 0.25) return;
  const std::uint64_t neu = sequenz_ + 1;
  bool geaendert = false;
  const std::size_t n = bild ? bild->stationen.size() : 0;
  if (eintraege_.size() != n) {
    eintraege_.assign(n, {});
    geaendert = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Eintrag& e = eintraege_[i];
    const std::shared_ptr<const StationsBild>& s = bild->stationen[i];
    const bool spaet = Spaet(*s, now);
    if (!e.bild || (e.bild != s && !SameOnDashboard(*e.bild, *s)) || e.spaet != spaet) {
      e.sequenz = neu;
      geaendert = true;
    }
    e.bild = s;
    e.spaet = spaet;
  }
  if (geaendert) sequenz_ = neu;
  bild_ = bild;
  zeit_ = now;
}

std::string Feed::Delta(const std::shared_ptr<const Momentaufnahme>& bild, std::uint64_t since,
                        std::string_view host, double now) {
  const std::lock_guard<std::mutex> sperre(mutex_);
  Aktualisieren(bild, now);
  const bool alle = host != host_ || since == 0 || since > sequenz_;
  std::string aus = "{\"host\":";
  aus += nlohmann::json(host_).dump();
  aus += ",\"sequence\":" + std::to_string(sequenz_);
  aus += ",\"time\":" + nlohmann::json(now).dump();
  aus += alle ? ",\"full\":true" : ",\"full\":false";
  aus += ",\"total\":" + std::to_string(eintraege_.size());
  aus += ",\"stations\":[";
  bool erste = true;
  for (std::size_t i = 0; i < eintraege_.size(); ++i) {
    const Eintrag& e = eintraege_[i];
    if (!alle && e.sequenz <= since) continue;
    if (!erste) aus += ',';
    erste = false;
    AppendStation(aus, *e.bild, i, e.spaet);
  }
  aus += "]}\n";
  return aus;
}

}  // namespace quorvel::station::dashboard
