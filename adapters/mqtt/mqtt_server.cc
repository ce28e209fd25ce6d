#include "mqtt_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "base/fehler.h"
#include "payload.h"
#include "session.h"

namespace quorvel::mqtt {
namespace {

[[noreturn]] void Fail(int number, const std::string& text) { throw Fehler(number, text, kSource); }

// A name as descriptions show it: NULs made visible.
std::string Visible(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out;
}

// Item names become one topic level or more; the wildcards and NUL cannot stand in a topic.
void CheckItem(const std::string& item) {
  if (item.empty()) Fail(kFehlerUngueltigerAufruf, "an empty item name names no topic");
  if (item.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    Fail(kFehlerUngueltigerAufruf,
         "item name \"" + Visible(item) + "\" holds +, # or a NUL, which no MQTT topic can");
  }
}

// Instance names are one level below P/status/ and P/station/.
void CheckInstance(const std::string& name) {
  const std::string problem = TopicLevelProblem(name);
  if (!problem.empty()) Fail(kFehlerUngueltigerAufruf, problem);
}

TimePoint Deadline(std::int16_t seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
}

std::string InSeconds(std::int16_t seconds) { return std::to_string(seconds) + " s"; }

// The instance an item belongs to: the part before its backslash.
std::string InstanceOf(const std::string& item) { return item.substr(0, item.find('\\')); }

// Runs `f`; a failure is handed to the host's call_failed before it goes on to the caller.
template <class F>
auto Reported(const Session& session, const std::string& instance, F&& f) {
  try {
    return f();
  } catch (const Fehler& e) {
    if (session.settings().call_failed) session.settings().call_failed(instance, e.Beschreibung());
    throw;
  }
}

// A record's order counter as a description shows it: its values 0 and 1.
std::string CounterText(const Wert& record) {
  try {
    if (!record.IstFeld() || record.UBound() < 1) return "(without a counter)";
    return "with counter " + record.Element(0).AlsText() + "," + record.Element(1).AlsText();
  } catch (const Fehler&) {
    return "(without a counter)";
  }
}

// Whether the controller's counter shows the record taken over: a 16-bit counter is the
// record's value 0, a wider one value 0 x 65536 + value 1. Unreadable: taken as shown.
bool Matches(const Wert& counter, const Wert& record) {
  try {
    const double c = counter.typ() == Wert::Typ::Leer ? 0 : counter.AlsDouble();
    const double e0 = record.Element(0).AlsDouble();
    if (counter.typ() == Wert::Typ::Integer) return c == e0;
    return c == e0 * 65536 + record.Element(1).AlsDouble();
  } catch (const Fehler&) {
    return true;
  }
}

// Whether two records carry one counter: their values 0 and 1 are equal.
bool SameCounter(const Wert& a, const Wert& b) {
  try {
    return a.Element(0).AlsDouble() == b.Element(0).AlsDouble() &&
           a.Element(1).AlsDouble() == b.Element(1).AlsDouble();
  } catch (const Fehler&) {
    return false;
  }
}

class Handle : public ServerHandle {
 public:
  explicit Handle(std::shared_ptr<Session> session) : session_(std::move(session)) {}

 private:
  std::shared_ptr<Session> session_;
};

// The largest status the controller can be told: it receives 50 + status as a 16-bit number.
constexpr std::int32_t kHighestStatus = 32767 - 50;

class Status : public StatusAccess {
 public:
  explicit Status(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~Status() override {
    if (!announced_.empty()) session_->Withdraw(announced_);
    for (const std::string& instance : claimed_) session_->Release(instance);
    for (const std::string& topic : subscribed_) session_->Unsubscribe(topic);
  }

  void Start() override {
    session_->RequireConnected(false);
    started_ = true;
  }

  // Each instance's own topic is subscribed at its first query: no other instance's status
  // reaches this host.
  Wert ErrorStatus(const std::string& instance_name, std::int16_t time_out) override {
    return Reported(*session_, instance_name, [&] { return Query(instance_name, time_out); });
  }

 private:
  Wert Query(const std::string& instance_name, std::int16_t time_out) {
    CheckInstance(instance_name);
    if (!started_) Fail(kFehlerAnwendung, "ErrorStatus before Start");
    session_->RequireConnected(true);
    const TimePoint until = Deadline(time_out);
    const std::string topic = session_->StatusTopic(instance_name);
    if (subscribed_.count(topic) == 0) {
      session_->Subscribe(topic, until);
      subscribed_.insert(topic);
    }
    // Another host that is live and holds the instance keeps it: this station never has a
    // good status, so it moves no data and announces nothing.
    claimed_.insert(instance_name);
    const std::string holder = session_->Claim(instance_name, until);
    if (!holder.empty()) {
      Fail(kFehlerAnwendung, "station " + instance_name + " is held by host " + holder +
                                 ", which is live; this host does not run it");
    }
    // The first query comes once the set-up has succeeded: from then on the station is live.
    if (announced_.empty()) {
      session_->Announce(instance_name);
      announced_ = instance_name;
    }
    bool settled = false;
    std::optional<Message> n = session_->Await(topic, until, settled);
    if (!n) {
      Fail(kFehlerAnwendung,
           "broker " + session_->Address() + " holds no status on " + topic +
               (settled ? "" : " (none came within " + InSeconds(time_out) + ")"));
    }
    const auto failed = [&](int number, const std::string& why) {
      Fail(number, topic + " on broker " + session_->Address() + ": " + why);
    };
    if (n->length > kMaxStatusPayload) {
      failed(kFehlerTyp, "the status payload of " + std::to_string(n->length) +
                             " bytes is longer than any number");
    }
    std::int32_t status = 0;
    try {
      status = StatusValue(n->text);
    } catch (const Fehler& f) {
      failed(static_cast<int>(f.Nummer()), f.Beschreibung());
    }
    // A status the controller cannot receive would leave it showing the last good code.
    if (status < -32768 || status > kHighestStatus) {
      failed(kFehlerUeberlauf, "the status " + std::to_string(status) +
                                   " is beyond what the controller can be told (50 + status "
                                   "must be a 16-bit number, so at most " +
                                   std::to_string(kHighestStatus) + ")");
    }
    return Wert::Integer(static_cast<std::int16_t>(status));
  }

  std::shared_ptr<Session> session_;
  bool started_ = false;
  std::string announced_;
  std::set<std::string> subscribed_, claimed_;
};

class Access : public DataAccess, public Listener, public std::enable_shared_from_this<Access> {
 public:
  explicit Access(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~Access() override {
    // A record still waiting for the controller's reads is not lost from view with the object.
    for (const Pending& w : waiting_)
      Undecided(w, "the station's server objects were released first");
    for (const std::string& item : registered_) session_->Unlisten(item, this);
    for (const std::string& item : subscribed_) session_->Unsubscribe(session_->ItemTopic(item));
  }

  void OpenAccess() override { session_->RequireConnected(false); }

  void RegisterItem(const std::string& item) override {
    CheckItem(item);
    SubscribeItem(item, std::chrono::steady_clock::now() + session_->settings().connect_timeout);
    if (registered_.insert(item).second) session_->Listen(item, weak_from_this());
  }

  void UnregisterItem(const std::string& item) override {
    CheckItem(item);
    if (registered_.erase(item) > 0) session_->Unlisten(item, this);
    if (subscribed_.erase(item) > 0) session_->Unsubscribe(session_->ItemTopic(item));
  }

  Wert ReadItem(const std::string& item, std::int16_t time_out) override {
    return Reported(*session_, InstanceOf(item), [&] { return Read(item, time_out); });
  }

  void WriteValueWithTimeout(const std::string& item, std::int16_t time_out,
                             const Wert& value) override {
    Reported(*session_, InstanceOf(item), [&] { Write(item, time_out, value); });
  }

  void SetNotifyHandler(NotifyHandler handler) override { handler_ = std::move(handler); }

  void Notified(const std::string& item) override {
    if (registered_.count(item) == 0 || !handler_) return;
    NotifyHandler handler = handler_;  // the handler may replace itself or end the object
    handler(item);
  }

 private:
  Wert Read(const std::string& item, std::int16_t time_out) {
    CheckItem(item);
    session_->RequireConnected(true);
    const TimePoint until = Deadline(time_out);
    SubscribeItem(item, until);
    const std::string topic = session_->ItemTopic(item);
    bool settled = false;
    const bool listened = registered_.count(item) > 0;
    Replaced replaced;
    std::optional<Message> n =
        session_->Await(topic, until, settled, listened ? &replaced : nullptr);
    if (!n) {
      Fail(kFehlerAnwendung,
           "broker " + session_->Address() + " holds no value on " + topic +
               (settled ? "" : " (none came within " + InSeconds(time_out) + ")"));
    }
    Wert record;
    try {
      record = ItemValue(n->text, n->length);
    } catch (const Fehler& f) {
      Fail(static_cast<int>(f.Nummer()),
           topic + " on broker " + session_->Address() + ": " + f.Beschreibung());
    }
    if (listened) ReportSuperseded(item, std::move(replaced), record);
    return record;
  }

  void Write(const std::string& item, std::int16_t time_out, const Wert& value) {
    CheckItem(item);
    std::string text;
    try {
      text = ItemText(value);
    } catch (const Fehler& f) {
      Fail(static_cast<int>(f.Nummer()),
           "the value for item " + item + " cannot be sent: " + f.Beschreibung());
    }
    session_->RequireConnected(false);
    session_->PublishAcked(session_->ItemTopic(item), text, Deadline(time_out),
                           "the write of item " + item + " (time-out " + InSeconds(time_out) + ")");
  }

  void SubscribeItem(const std::string& item, TimePoint until) {
    if (subscribed_.count(item) > 0) return;
    session_->Subscribe(session_->ItemTopic(item), until);
    subscribed_.insert(item);
  }

  // Every record replaced before the controller took it over is reported: those that no
  // read took (a newer one came first), and the one read last when the controller's counter
  // shows neither it nor the new one. A controller read cyclically is asked only once a read
  // of it began after the new record went out (Settle).
  void ReportSuperseded(const std::string& item, Replaced replaced, const Wert& record) {
    const Settings& s = session_->settings();
    std::vector<std::string> lost;
    auto last = last_read_.find(item);
    const bool replaced_last =
        last != last_read_.end() && CounterText(last->second) != CounterText(record);
    if (replaced_last) {
      for (Pending& w : waiting_) {
        if (w.item == item) w.later.push_back(record);
      }
      // So many records came (the controller is not read meanwhile, say): the oldest waiting
      // are told undecided rather than kept without end.
      while (!waiting_.empty() && waiting_.front().later.size() > kMostWaiting) {
        Undecided(waiting_.front(), "too many records came before the controller was read again");
        waiting_.erase(waiting_.begin());
      }
    }
    if (replaced_last && s.controller_counter) {
      const std::optional<std::uint64_t> reads =
          s.controller_reads ? s.controller_reads(item) : std::nullopt;
      if (reads) {
        Wait(Pending{item, last->second, {record}, *reads + 2});
      } else {
        const std::optional<Wert> counter = s.controller_counter(item);
        if (counter && !Matches(*counter, last->second) && !Matches(*counter, record)) {
          lost.push_back(CounterText(last->second));
        }
      }
    }
    for (const std::string& text : replaced.texts) {
      try {
        lost.push_back(CounterText(ItemValue(text, text.size())));
      } catch (const Fehler&) {
        lost.push_back("(a malformed one)");
      }
    }
    last_read_[item] = record;
    session_->superseded_total += lost.size() + replaced.uncounted;
    for (const std::string& counter : lost) Superseded(item, counter, CounterText(record));
    if (replaced.uncounted > 0 && s.superseded) {
      s.superseded(item, std::to_string(replaced.uncounted) + " more records on " + item +
                             " were replaced before the controller took them over");
    }
    Settle();
  }

  void Superseded(const std::string& item, const std::string& counter,
                  const std::string& successor) {
    const Settings& s = session_->settings();
    if (!s.superseded) return;
    s.superseded(item, "the record " + counter + " on " + item +
                           " was replaced before the controller took it over; it gets the "
                           "record " +
                           successor);
  }

  // A record written to the controller and replaced there by a later one: its fate is told
  // by the controller's counter once a read of the controller began after the later record
  // reached it, and the controller no longer holds this one.
  struct Pending {
    std::string item;
    Wert record;
    std::vector<Wert> later;  // the records read after it, oldest first
    std::uint64_t reads = 0;  // the controller's reads needed first
  };

  // Records beyond this many waiting are judged undecided at once.
  static constexpr std::size_t kMostWaiting = 64;

  void Wait(Pending w) {
    const Settings& s = session_->settings();
    if (waiting_.size() >= kMostWaiting) {
      Undecided(waiting_.front(), "too many records waited for the controller");
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(w));
    session_->Waiting(weak_from_this());
    if (s.settle_later) s.settle_later();
  }

  void Undecided(const Pending& w, const std::string& why) {
    const Settings& s = session_->settings();
    if (!s.undecided) return;
    s.undecided(w.item, "the record " + CounterText(w.record) + " on " + w.item +
                            " may have been replaced before the controller took it over (" + why +
                            "); it got the record " + CounterText(w.later.front()));
  }

 public:
  bool Settle() override {
    const Settings& s = session_->settings();
    std::vector<Pending> still;
    std::vector<Pending> ready;
    for (Pending& w : waiting_) {
      const std::optional<std::uint64_t> reads =
          s.controller_reads ? s.controller_reads(w.item) : std::nullopt;
      const std::optional<Wert> held =
          s.controller_record ? s.controller_record(w.item) : std::nullopt;
      // The controller still holds the record (its next write has not gone through): it may
      // yet take it over.
      const bool gone = held && !SameCounter(*held, w.record);
      if (reads && *reads >= w.reads && gone) {
        ready.push_back(std::move(w));
      } else {
        still.push_back(std::move(w));
      }
    }
    waiting_ = std::move(still);
    for (const Pending& w : ready) {
      const std::optional<Wert> counter = s.controller_counter(w.item);
      if (!counter) {
        waiting_.push_back(w);
        continue;
      }
      if (Matches(*counter, w.record)) continue;  // taken over
      const bool later_shown = std::any_of(w.later.begin(), w.later.end(),
                                           [&](const Wert& r) { return Matches(*counter, r); });
      if (later_shown) {
        Undecided(w, "the controller showed a later record before it could be read again");
        continue;
      }
      ++session_->superseded_total;
      Superseded(w.item, CounterText(w.record), CounterText(w.later.front()));
    }
    return !waiting_.empty();
  }

 private:
  std::shared_ptr<Session> session_;
  std::set<std::string> registered_, subscribed_;
  std::map<std::string, Wert> last_read_;
  std::vector<Pending> waiting_;
  NotifyHandler handler_;
};

class InboxPump : public EventPump {
 public:
  explicit InboxPump(const Settings& settings) : settings_(settings) {
    settings_.password.clear();
    settings_.wake = nullptr;
    settings_.failed = nullptr;
  }
  void DoEvents() override {
    if (std::shared_ptr<Session> session = Session::Find(settings_)) session->Drain();
  }

 private:
  Settings settings_;  // the address only
};

bool ParseNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The address as a message may show it: a password put into it (USER:PASSWORD@) is masked.
std::string WithoutPassword(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t at = url.rfind('@');
  if (scheme_end == std::string::npos || at == std::string::npos || at < scheme_end) return url;
  const std::size_t colon = url.find(':', scheme_end + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace

std::string TopicLevelProblem(const std::string& name) {
  if (!name.empty() && name.find_first_of(std::string("+#/\0", 4)) == std::string::npos) return "";
  return "instance name \"" + Visible(name) +
         "\" is empty or holds +, #, / or a NUL, which cannot name one MQTT topic level";
}

std::string CaFileProblem(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "the CA file " + file + " cannot be read: " + std::strerror(errno);
  char c;
  if (!in.get(c)) return "the CA file " + file + " is empty";
  return "";
}

std::string Settings::Address() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseBrokerUrl(const std::string& url, Settings& settings, std::string& error) {
  const auto wrong = [&](const std::string& what) {
    error = "--server " + WithoutPassword(url) + ": " + what +
            " (mqtt://[USER@]HOST[:PORT] or mqtts://...)";
    return false;
  };
  std::string rest;
  bool tls;
  if (url.rfind("mqtt://", 0) == 0) {
    tls = false;
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    tls = true;
    rest = url.substr(8);
  } else {
    return wrong("the scheme must be mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) return wrong("a path has no meaning here");
  std::string user;
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (user.find(':') != std::string::npos) {
      return wrong(
          "the password never goes on the command line; use QUORVEL_MQTT_PASSWORD or "
          "--mqtt-password-file");
    }
    if (user.empty()) return wrong("the user name before @ is empty");
  }
  std::string host = rest, port_text;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return wrong("the IPv6 address lacks its ]");
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return wrong("text after the IPv6 address");
    if (!after.empty()) port_text = after.substr(1);
    if (after == ":") return wrong("the port after : is empty");
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
    if (port_text.empty()) return wrong("the port after : is empty");
  }
  if (host.empty()) return wrong("the host is empty");
  int port = tls ? 8883 : 1883;
  if (!port_text.empty() && (!ParseNumber(port_text, port) || port < 1 || port > 65535)) {
    return wrong("the port must be a number from 1 to 65535");
  }
  settings.tls = tls;
  settings.user = user;
  settings.host = host;
  settings.port = port;
  return true;
}

bool ReadPassword(const std::string& file, std::string& password, std::string& error) {
  if (file.empty()) {
    const char* env = std::getenv("QUORVEL_MQTT_PASSWORD");
    password = env == nullptr ? "" : env;
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "the password file " + file + " cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = "the password file " + file + " holds no password on its first line";
    return false;
  }
  password = std::move(line);
  return true;
}

MqttServer::MqttServer(Settings settings)
    : settings_(std::move(settings)), pump_(std::make_shared<InboxPump>(settings_)) {}

MqttServer::~MqttServer() = default;

std::shared_ptr<Session> MqttServer::Acquire() { return Session::Acquire(settings_); }

std::shared_ptr<ServerHandle> MqttServer::CreateServerHandle() {
  return std::make_shared<Handle>(Acquire());
}

std::shared_ptr<StatusAccess> MqttServer::CreateStatusAccess() {
  return std::make_shared<Status>(Acquire());
}

std::shared_ptr<DataAccess> MqttServer::CreateDataAccess() {
  return std::make_shared<Access>(Acquire());
}

std::string MqttServer::HolderOf(const std::string& instance) {
  if (!TopicLevelProblem(instance).empty()) return "";
  try {
    if (!held_) held_ = Acquire();
    return held_->HolderOf(instance, std::chrono::steady_clock::now() + settings_.connect_timeout);
  } catch (const Fehler&) {
    return "";
  }
}

bool MqttServer::Settle() {
  std::shared_ptr<Session> session = Session::Find(settings_);
  return session && session->Settle();
}

std::size_t MqttServer::SupersededTotal() const {
  std::shared_ptr<Session> session = Session::Find(settings_);
  return session ? session->superseded_total : 0;
}

bool MqttServer::Connected() const {
  std::shared_ptr<Session> session = Session::Find(settings_);
  return session && session->Connected();
}

}  // namespace quorvel::mqtt
