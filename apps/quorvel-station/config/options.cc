#include "config/options.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <QProcess>
#include <QString>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "base/datei.h"
#include "control/namen.h"

namespace quorvel::station {

namespace {

bool Number16(const std::string& text, std::int16_t& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

bool Number(const std::string& text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && p == end && value >= low && value <= high;
}

// Seconds as digits with an optional decimal fraction ("5", "2.5", ".5", "3."), from 0 to a
// week. Signs, exponents, blanks and the hexadecimal and infinite forms are refused: none of
// them is needed, and an exponent makes it easy to name a wait that overflows a timer.
bool ParseSeconds(const std::string& text, double& value) {
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && p == end && value >= 0 && value <= kLongestWait;
}

// The next character of `text` from byte `i` on (which it passes); false for bytes that are
// not UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
bool NextCharacter(const std::string& text, std::size_t& i, char32_t& character) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (b < 0x80) {
    character = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2, character = b & 0x1F, smallest = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, character = b & 0x0F, smallest = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, character = b & 0x07, smallest = 0x10000;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    character = (character << 6) | (byte(i + k) & 0x3F);
  }
  if (character < smallest || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF)) {
    return false;
  }
  i += length;
  return true;
}

// C0 controls, DEL and the C1 controls.
bool IsControlCharacter(char32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// A format character that shows as nothing: the byte-order mark, the zero-width ones, the
// marks and embeddings of writing direction.
bool IsInvisible(char32_t z) {
  return z == 0xFEFF || (z >= 0x200B && z <= 0x200F) || (z >= 0x202A && z <= 0x202E) ||
         (z >= 0x2060 && z <= 0x2064) || (z >= 0x2066 && z <= 0x2069);
}

// The text as a message may show it: control characters, invisible ones and bytes that are
// not UTF-8 become escapes (\n, \t, \r, \xNN, \u0085, \uFEFF), so a refusal cannot split or
// garble the line it is on, nor hide what it refuses.
std::string Printable(const std::string& text) {
  std::string visible;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    char32_t z = 0;
    if (!NextCharacter(text, i, z)) {
      visible += "\\x" + Hex(static_cast<unsigned char>(text[i++]), 2);
    } else if (z == '\n') {
      visible += "\\n";
    } else if (z == '\t') {
      visible += "\\t";
    } else if (z == '\r') {
      visible += "\\r";
    } else if (IsControlCharacter(z) || IsInvisible(z)) {
      visible += (z < 0x80 ? "\\x" + Hex(z, 2) : "\\u" + Hex(z, 4));
    } else {
      visible.append(text, from, i - from);
    }
  }
  return visible;
}

// Why the component cannot live with the designation, or empty when it can: the designation
// goes into the log file's name and every status line, so it must be UTF-8 without control
// characters, and not empty or long. Letters of any script, blanks and punctuation are fine.
std::string DesignationProblem(const std::string& mb) {
  if (mb.empty()) return "the designation is empty";
  std::size_t character = 0;
  for (std::size_t i = 0; i < mb.size(); ++character) {
    char32_t z = 0;
    if (!NextCharacter(mb, i, z)) return "the designation is not valid UTF-8";
    if (IsControlCharacter(z)) return "the designation holds the control character U+" + Hex(z, 4);
  }
  if (character > kLongestDesignation) {
    return "the designation has " + std::to_string(character) + " characters, at most " +
           std::to_string(kLongestDesignation) + " are allowed";
  }
  return "";
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

bool ReadStation(const std::string& text, StationArg& s) {
  const std::vector<std::string> t = SplitAt(text, ':');
  // The designation may itself hold no colon.
  return t.size() == 3 && Number16(t[0], s.number) && Number16(t[1], s.machine) &&
         ((s.mb = t[2]), true);
}

// FROM or FROM-UNTIL: when the fault begins and, if it is given, ends.
bool ReadWindow(const std::string& text, FaultArg& f) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return ParseSeconds(text, f.from);
  double until = 0;
  if (!ParseSeconds(text.substr(0, dash), f.from) || !ParseSeconds(text.substr(dash + 1), until)) {
    return false;
  }
  f.until = until;
  return true;
}

bool ReadFault(const std::string& text, FaultArg& f) {
  const std::vector<std::string> t = SplitAt(text, ':');
  if (t.size() < 2 || t.size() > 3) return false;
  std::int16_t n = 0;
  if (!Number16(t[0], n) || n < 1) return false;
  f.station = n;
  f.given = text;
  if (t[1] == "outage") {
    f.kind = FaultKind::Outage;
  } else if (t[1] == "status52") {
    f.kind = FaultKind::Status52;
  } else if (t[1] == "write") {
    f.kind = FaultKind::ControllerWrite;
  } else if (t[1] == "serverwrite") {
    f.kind = FaultKind::ServerWrite;
  } else if (t[1] == "stall") {
    f.kind = FaultKind::Stall;
  } else {
    return false;
  }
  return t.size() == 2 || ReadWindow(t[2], f);
}

// Whether the two faults would be on at the same time for one station and kind: a fault
// without an end lasts to the end of the run.
bool Overlap(const FaultArg& a, const FaultArg& b) {
  if (a.station != b.station || a.kind != b.kind) return false;
  const bool a_before_b = a.until && *a.until <= b.from;
  const bool b_before_a = b.until && *b.until <= a.from;
  return !a_before_b && !b_before_a;
}

std::string SecondsText(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

bool TakeStation(const std::string& w, StationArg& s, std::string& error) {
  if (!ReadStation(w, s)) {
    error = "wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not " + Printable(w);
    return false;
  }
  if (const std::string why = DesignationProblem(s.mb); !why.empty()) {
    error = Printable(w) + ": " + why;
    return false;
  }
  return true;
}

// The stations of a file: one N:M:MB a line; blanks around it, empty lines and everything
// from # on are ignored, and so is a byte-order mark at the file's start (editors put one
// there). A bad line names the file and its number. Only a regular file is read: a FIFO is
// refused, not waited on.
bool TakeStations(const std::string& file, Options& o, std::string& error) {
  std::string text;
  struct stat status {};
  if (!LiesGanz(file, text, status, Links::Folgen)) {
    const std::string problem = DateiProblem(file, Links::Folgen);
    error = "--stations " + Printable(file) + ": " +
            (problem.empty() ? "cannot read the file" : problem);
    return false;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    line = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
    StationArg s;
    if (!TakeStation(line, s, error)) {
      error = "--stations " + Printable(file) + " line " + std::to_string(number) + ": station " +
              error;
      return false;
    }
    o.stations.push_back(s);
    o.station_given.push_back("--stations " + Printable(file) + " line " + std::to_string(number));
  }
  return true;
}

// One option with its value (empty for those without), in the order of the command line.

}  // namespace

// Two stations of one instance name would share its server topics, its controller variables
// and its log; two designations whose log file names agree (a/1 and a_1) would share the log.
bool DistinctStations(const Options& o, std::string& error) {
  std::map<std::string, std::size_t> instances, logs;
  for (std::size_t i = 0; i < o.stations.size(); ++i) {
    const StationsNamen names = NamenDerStation(o.stations[i].mb, o.stations[i].number);
    const auto given = [&](std::size_t k) {
      return k < o.station_given.size() ? o.station_given[k] : "station " + std::to_string(k + 1);
    };
    if (auto [it, fresh] = instances.emplace(names.InstanzName, i); !fresh) {
      error = given(it->second) + " and " + given(i) + " are both station " +
              Printable(names.InstanzName);
      return false;
    }
    if (auto [it, fresh] = logs.emplace(names.LogDatei, i); !fresh) {
      error = given(it->second) + " and " + given(i) + " would share the log file " +
              Printable(names.LogDatei);
      return false;
    }
  }
  return true;
}

bool ApplySetting(Options& o, const Setting& setting, std::string& error) {
  const std::string& name = setting.name;
  const std::string& w = setting.value;
  if (name == "h" || name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  } else if (name == "headless") {
    o.headless = true;
  } else if (name == "dir") {
    o.dir = w;
  } else if (name == "languages") {
    o.languages = w;
  } else if (name == "language") {
    o.language = w;
  } else if (name == "screenshot") {
    o.screenshot = w;
  } else if (name == "station") {
    StationArg s;
    if (!TakeStation(w, s, error)) {
      error = "--station " + error;
      return false;
    }
    o.stations.push_back(s);
    o.station_given.push_back("--station " + Printable(w));
  } else if (name == "stations") {
    return TakeStations(w, o, error);
  } else if (name == "log-format") {
    if (w != "text" && w != "journal") {
      error = "--log-format is text or journal, not " + Printable(w);
      return false;
    }
    o.log_format = w;
  } else if (name == "status-lines") {
    if (w != "every-second" && w != "changes" && w != "off") {
      error = "--status-lines is every-second, changes or off, not " + Printable(w);
      return false;
    }
    o.status_lines = w;
  } else if (name == "http") {
    std::string address;
    std::uint16_t port = 0;
    if (!HttpAddress(w, address, port)) {
      error = "--http wants a numeric ADDRESS:PORT, e.g. 127.0.0.1:9464 or [::1]:9464, not " +
              Printable(w);
      return false;
    }
    o.http = w;
  } else if (name == "http-token-file") {
    if (w.empty()) {
      error = "--http-token-file needs a file";
      return false;
    }
    o.http_token_file = w;
  } else if (name == "viewer") {
    // Split as a shell splits words: quotes keep blanks, so a program path may hold them.
    o.viewer.clear();
    for (const QString& part : QProcess::splitCommand(QString::fromLatin1(w))) {
      o.viewer.push_back(part.toLatin1().toStdString());
    }
    if (o.viewer.empty() || o.viewer.front().empty()) {
      error = "--viewer needs a program";
      return false;
    }
  } else if (name == "after") {
    double s = 0;
    if (!ParseSeconds(w, s)) {
      error = "--after wants a number of seconds up to " + SecondsText(kLongestWait) +
              " (a week), such as 5 or 2.5, not " + Printable(w);
      return false;
    }
    o.after = s;
  } else if (name == "fault") {
    FaultArg f;
    if (!ReadFault(w, f)) {
      error =
          "--fault wants STATION:KIND[:FROM[-UNTIL]] with KIND outage, status52, write or "
          "serverwrite and FROM, UNTIL seconds after the start up to " +
          SecondsText(kLongestWait) + ", not " + Printable(w);
      return false;
    }
    if (f.kind == FaultKind::Stall && !f.until) {
      error = "--fault " + w + ": a stall needs its end, FROM-UNTIL";
      return false;
    }
    if (f.until && *f.until <= f.from) {
      error = "--fault " + w + ": the fault must end after it begins";
      return false;
    }
    for (const FaultArg& earlier : o.faults) {
      if (Overlap(earlier, f)) {
        error = "--fault " + w + " overlaps " + earlier.given +
                ": a fault of one kind is either on or off for a station";
        return false;
      }
    }
    o.faults.push_back(f);
  } else if (name == "server") {
    o.server.url = w;
  } else if (name == "mqtt-ca") {
    o.server.mqtt_ca = w;
    o.server.mqtt_given = true;
  } else if (name == "mqtt-prefix") {
    o.server.mqtt_prefix = w;
    o.server.mqtt_given = true;
  } else if (name == "mqtt-password-file") {
    o.server.mqtt_password_file = w;
    o.server.mqtt_given = true;
  } else if (name == "host-id") {
    o.server.host_id = w;
    o.server.mqtt_given = true;
  } else if (name == "plc") {
    o.plc.plc = w;
  } else if (name == "symbols") {
    o.plc.symbols = w;
  } else if (name == "plc-timeout") {
    o.plc.timeout_given = true;
    if (!Number(w, 1, kLongestPlcTimeout, o.plc.timeout_ms)) {
      error = "--plc-timeout " + Printable(w) + ": not a number of milliseconds from 1 to " +
              std::to_string(kLongestPlcTimeout);
      return false;
    }
  } else if (name == "plc-scan") {
    o.plc.scan_given = true;
    if (!Number(w, kShortestPlcScan, kLongestPlcScan, o.plc.scan_ms)) {
      error = "--plc-scan " + Printable(w) + ": not a number of milliseconds from " +
              std::to_string(kShortestPlcScan) + " to " + std::to_string(kLongestPlcScan);
      return false;
    }
  } else if (name == "print-symbols") {
    o.plc.print_symbols = true;
  } else if (name == "symbols-plc") {
    const std::size_t equals = w.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == w.size()) {
      error = "--symbols-plc " + Printable(w) + ": not DESIGNATION=modbus://HOST[:PORT]";
      return false;
    }
    o.plc.symbols_plcs.emplace_back(w.substr(0, equals), w.substr(equals + 1));
  } else if (name == "symbols-base") {
    o.plc.base_given = true;
    if (!Number(w, 0, 65535, o.plc.symbols_base)) {
      error = "--symbols-base " + Printable(w) + ": not a register from 0 to 65535";
      return false;
    }
  } else {
    error = "unknown option --" + Printable(name);
    return false;
  }
  return true;
}

bool ApplySettings(Options& o, const std::vector<Setting>& settings, std::string& error) {
  // The server's options name one server: a second would silently replace the first.
  std::vector<std::string> once;
  for (const Setting& s : settings) {
    const bool server_option =
        s.name == "server" || s.name == "host-id" || s.name.rfind("mqtt-", 0) == 0;
    if (server_option) {
      for (const std::string& seen : once) {
        if (seen == s.name) {
          error = "--" + s.name + " is given twice";
          return false;
        }
      }
      once.push_back(s.name);
    }
    if (!ApplySetting(o, s, error)) return false;
  }
  return CheckOptions(o, error);
}

bool CheckOptions(const Options& o, std::string& error) {
  const std::vector<StationArg> stations = StationsOrDefault(o);
  for (const FaultArg& f : o.faults) {
    if (f.station > static_cast<int>(stations.size())) {
      error = "--fault names station " + std::to_string(f.station) + ", but there are only " +
              std::to_string(stations.size());
      return false;
    }
  }
  const ServerOptions& s = o.server;
  if (s.mqtt_given && !s.Mqtt()) {
    error = "the --mqtt- options need --server mqtt://... or mqtts://...";
    return false;
  }
  if (!s.mqtt_ca.empty() && s.Scheme() != "mqtts") {
    error = "--mqtt-ca needs a TLS server (mqtts://...)";
    return false;
  }
  const PlcOptions& p = o.plc;
  if (!p.Simulated() && p.symbols.empty()) {
    error = "--plc needs --symbols FILE";
    return false;
  }
  if (p.Simulated() && (!p.symbols.empty() || p.timeout_given)) {
    error = "--symbols and --plc-timeout belong to --plc";
    return false;
  }
  if (p.Simulated() && p.scan_given) {
    error = "--plc-scan belongs to --plc";
    return false;
  }
  if (p.base_given && !p.print_symbols) {
    error = "--symbols-base belongs to --print-symbols";
    return false;
  }
  if (!p.symbols_plcs.empty() && !p.print_symbols) {
    error = "--symbols-plc belongs to --print-symbols";
    return false;
  }
  if (!o.http_token_file.empty() && o.http.empty()) {
    error = "--http-token-file belongs to --http";
    return false;
  }
  // The faults act on the simulation: on its server (outage, status52, serverwrite) or on its
  // controller (write). A real one in its place leaves them nothing to act on. The stall is
  // the host's own.
  for (const FaultArg& f : o.faults) {
    if (f.kind == FaultKind::Stall) continue;
    const bool on_controller = f.kind == FaultKind::ControllerWrite;
    if (!s.Simulated() && !p.Simulated()) {
      error = "--fault " + f.given + ": no fault of the simulation works with --server " + s.url +
              " and --plc";
      return false;
    }
    if (!s.Simulated() && !on_controller) {
      error = "--fault " + f.given + ": only the controller's fault (write) works with --server " +
              s.url;
      return false;
    }
    if (!p.Simulated() && on_controller) {
      error = "--fault " + f.given + ": the controller's fault (write) needs the simulated " +
              "controller, not --plc";
      return false;
    }
  }
  return DistinctStations(o, error);
}

namespace {

// "sim" for none or "sim", else what stands before "://" (empty without one).
std::string SchemeOf(const std::string& url) {
  if (url.empty() || url == "sim") return "sim";
  const std::size_t end = url.find("://");
  return end == std::string::npos ? std::string() : url.substr(0, end);
}

}  // namespace

std::string ServerOptions::Scheme() const { return SchemeOf(url); }
std::string PlcOptions::Scheme() const { return SchemeOf(plc); }

std::vector<std::string> FixedOptionsChanged(const Options& a, const Options& b) {
  const auto same_faults = [&] {
    if (a.faults.size() != b.faults.size()) return false;
    for (std::size_t i = 0; i < a.faults.size(); ++i) {
      if (a.faults[i].given != b.faults[i].given) return false;
    }
    return true;
  };
  const ServerOptions& s = a.server;
  const ServerOptions& t = b.server;
  const PlcOptions& p = a.plc;
  const PlcOptions& q = b.plc;
  const std::pair<const char*, bool> options[] = {
      {"dir", a.dir == b.dir},
      {"server", s.url == t.url},
      {"mqtt-ca", s.mqtt_ca == t.mqtt_ca},
      {"mqtt-prefix", s.mqtt_prefix == t.mqtt_prefix},
      {"mqtt-password-file", s.mqtt_password_file == t.mqtt_password_file},
      {"host-id", s.host_id == t.host_id},
      {"plc", p.plc == q.plc},
      {"symbols", p.symbols == q.symbols},
      {"plc-timeout", p.timeout_ms == q.timeout_ms},
      {"plc-scan", p.scan_ms == q.scan_ms},
      {"http", a.http == b.http},
      {"http-token-file", a.http_token_file == b.http_token_file},
      {"log-format", a.log_format == b.log_format},
      {"status-lines", a.status_lines == b.status_lines},
      {"languages", a.languages == b.languages},
      {"language", a.language == b.language},
      {"viewer", a.viewer == b.viewer},
      {"headless", a.headless == b.headless},
      {"fault", same_faults()},
      {"screenshot", a.screenshot == b.screenshot},
      {"after", a.after == b.after},
  };
  std::vector<std::string> changed;
  for (const auto& [name, same] : options) {
    if (!same) changed.emplace_back(name);
  }
  return changed;
}

std::string VersionText() { return "quorvel-station " QUORVEL_VERSION; }

bool HttpAddress(const std::string& text, std::string& address, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  address = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, port);
  if (digits.empty() || ec != std::errc() || p != end || digits[0] == '+') return false;
  unsigned char binary[16];
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
    return inet_pton(AF_INET6, address.c_str(), binary) == 1;
  }
  return inet_pton(AF_INET, address.c_str(), binary) == 1;
}

std::vector<StationArg> StationsOrDefault(const Options& o) {
  if (!o.stations.empty()) return o.stations;
  return {{1, 1, "M7"}, {2, 1, "M7"}};
}

}  // namespace quorvel::station
