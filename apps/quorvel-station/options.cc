#include "options.h"

#include <charconv>
#include <sstream>

namespace quorvel::station {

namespace {

bool Zahl16(const std::string& text, std::int16_t& wert) {
  const char* ende = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), ende, wert);
  return ec == std::errc() && p == ende && !text.empty();
}

bool Sekunden(const std::string& text, double& wert) {
  try {
    std::size_t n = 0;
    wert = std::stod(text, &n);
    return n == text.size() && wert >= 0;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> Teile(const std::string& text, char trenner) {
  std::vector<std::string> teile;
  std::string teil;
  std::istringstream in(text);
  while (std::getline(in, teil, trenner)) teile.push_back(teil);
  if (!text.empty() && text.back() == trenner) teile.push_back("");
  return teile;
}

bool LeseStation(const std::string& text, StationArg& s) {
  const std::vector<std::string> t = Teile(text, ':');
  // The designation may itself hold no colon; an empty one is allowed, as Init allows it.
  return t.size() == 3 && Zahl16(t[0], s.nummer) && Zahl16(t[1], s.maschine) &&
         ((s.mb = t[2]), true);
}

bool LeseStoerung(const std::string& text, FaultArg& f) {
  const std::vector<std::string> t = Teile(text, ':');
  if (t.size() < 2 || t.size() > 3) return false;
  std::int16_t n = 0;
  if (!Zahl16(t[0], n) || n < 1) return false;
  f.station = n;
  if (t[1] == "outage") {
    f.art = Stoerung::Ausfall;
  } else if (t[1] == "status52") {
    f.art = Stoerung::Status52;
  } else if (t[1] == "write") {
    f.art = Stoerung::Schreibfehler;
  } else if (t[1] == "serverwrite") {
    f.art = Stoerung::ServerSchreibfehler;
  } else {
    return false;
  }
  return t.size() == 2 || Sekunden(t[2], f.nach);
}

}  // namespace

std::string Usage() {
  return "usage: quorvel-station [--dir DIR] [--station NUMMER:MASCHINE:MB]...\n"
         "                       [--languages DIR] [--language CODE] [--viewer \"PROGRAM "
         "ARG...\"]\n"
         "                       [--fault STATION:KIND[:SECONDS]]... [--headless]\n"
         "                       [--screenshot FILE] [--after SECONDS]\n"
         "  --dir DIR        component folder: OX_Quorvel.ini and the default log folder\n"
         "                   (default: the folder of the executable)\n"
         "  --station N:M:MB one panel per option (default 1:1:M7 and 2:1:M7)\n"
         "  --languages DIR  language tables *.ini (default: languages/ beside the executable)\n"
         "  --language CODE  start language, e.g. en or de (default: en)\n"
         "  --viewer \"P A\"   log viewer, one argument split on blanks; the log's name is\n"
         "                   appended (default: xdg-open)\n"
         "  --fault S:KIND[:T] inject a fault into the simulation for the S-th station, T\n"
         "                   seconds after the start; KIND is outage, status52, write (the\n"
         "                   controller's record variable) or serverwrite (the result item)\n"
         "  --headless       print the status lines once a second even with a display\n"
         "                   (without DISPLAY and WAYLAND_DISPLAY this is the default)\n"
         "  --screenshot F   save a PNG of the window to F after --after seconds and exit\n"
         "  --after SECONDS  with --screenshot: when to take it (default 5); alone: exit\n"
         "                   after that many seconds\n";
}

bool Parse(int argc, char** argv, Optionen& o, std::string& fehler) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto wert = [&](std::string& ziel) {
      if (i + 1 >= argc) {
        fehler = arg + " needs a value";
        return false;
      }
      ziel = argv[++i];
      return true;
    };
    std::string w;
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--dir") {
      if (!wert(o.dir)) return false;
    } else if (arg == "--languages") {
      if (!wert(o.languages)) return false;
    } else if (arg == "--language") {
      if (!wert(o.language)) return false;
    } else if (arg == "--screenshot") {
      if (!wert(o.screenshot)) return false;
    } else if (arg == "--station") {
      if (!wert(w)) return false;
      StationArg s;
      if (!LeseStation(w, s)) {
        fehler = "--station wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not " + w;
        return false;
      }
      o.stations.push_back(s);
    } else if (arg == "--viewer") {
      if (!wert(w)) return false;
      o.viewer.clear();
      std::istringstream in(w);
      for (std::string teil; in >> teil;) o.viewer.push_back(teil);
      if (o.viewer.empty()) {
        fehler = "--viewer needs a program";
        return false;
      }
    } else if (arg == "--after") {
      if (!wert(w)) return false;
      double s = 0;
      if (!Sekunden(w, s)) {
        fehler = "--after wants a number of seconds, not " + w;
        return false;
      }
      o.after = s;
    } else if (arg == "--fault") {
      if (!wert(w)) return false;
      FaultArg f;
      if (!LeseStoerung(w, f)) {
        fehler =
            "--fault wants STATION:KIND[:SECONDS] with KIND outage, status52, write or "
            "serverwrite, not " +
            w;
        return false;
      }
      o.faults.push_back(f);
    } else {
      fehler = "unknown argument " + arg;
      return false;
    }
  }
  for (const FaultArg& f : o.faults) {
    if (f.station > static_cast<int>(StationsOrDefault(o).size())) {
      fehler = "--fault names station " + std::to_string(f.station) + ", but there are only " +
               std::to_string(StationsOrDefault(o).size());
      return false;
    }
  }
  return true;
}

std::vector<StationArg> StationsOrDefault(const Optionen& o) {
  if (!o.stations.empty()) return o.stations;
  return {{1, 1, "M7"}, {2, 1, "M7"}};
}

}  // namespace quorvel::station
