#include "mqtt_server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "base/fehler.h"
#include "payload.h"
#include "session.h"

namespace quorvel::mqtt {
namespace {

[[noreturn]] void Fehlschlag(int nummer, const std::string& text) {
  throw Fehler(nummer, text, kQuelle);
}

// A name as descriptions show it: NULs made visible.
std::string Sichtbar(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out;
}

// Item names become one topic level or more; the wildcards and NUL cannot stand in a topic.
void PruefeItem(const std::string& item) {
  if (item.empty()) Fehlschlag(kFehlerUngueltigerAufruf, "an empty item name names no topic");
  if (item.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    Fehlschlag(kFehlerUngueltigerAufruf,
               "item name \"" + Sichtbar(item) + "\" holds +, # or a NUL, which no MQTT topic can");
  }
}

// Instance names are one level below P/status/, which the subscription P/status/+ matches.
void PruefeInstanz(const std::string& name) {
  if (name.empty() || name.find_first_of(std::string("+#/\0", 4)) != std::string::npos) {
    Fehlschlag(kFehlerUngueltigerAufruf, "instance name \"" + Sichtbar(name) +
                                             "\" is empty or holds +, #, / or a NUL, which "
                                             "cannot name one MQTT topic level");
  }
}

Zeitpunkt Frist(std::int16_t sekunden) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(sekunden > 0 ? sekunden : 0);
}

std::string InSekunden(std::int16_t sekunden) { return std::to_string(sekunden) + " s"; }

class Handle : public ServerHandle {
 public:
  explicit Handle(std::shared_ptr<Session> session) : session_(std::move(session)) {}

 private:
  std::shared_ptr<Session> session_;
};

class Status : public StatusAccess {
 public:
  explicit Status(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~Status() override {
    if (!angemeldet_.empty()) session_->Withdraw(angemeldet_);
    if (gestartet_) session_->Unsubscribe(session_->StatusFilter());
  }

  void Start() override {
    if (gestartet_) return;
    session_->Subscribe(session_->StatusFilter(),
                        std::chrono::steady_clock::now() + session_->settings().connect_timeout);
    gestartet_ = true;
  }

  Wert ErrorStatus(const std::string& instanz_name, std::int16_t time_out) override {
    PruefeInstanz(instanz_name);
    if (!gestartet_) Fehlschlag(kFehlerAnwendung, "ErrorStatus before Start");
    session_->RequireConnected(true);
    // The first query comes once the set-up has succeeded: from then on the station is live.
    if (angemeldet_.empty()) {
      session_->Announce(instanz_name);
      angemeldet_ = instanz_name;
    }
    const std::string topic = session_->StatusTopic(instanz_name);
    std::optional<Nachricht> n = session_->Await(topic, Frist(time_out));
    if (!n) {
      Fehlschlag(kFehlerAnwendung, "broker " + session_->Address() + " holds no status on " +
                                       topic + " (none came within " + InSekunden(time_out) + ")");
    }
    try {
      const std::int32_t status = StatusWert(n->laenge > kGroessteNutzlast ? "?" : n->text);
      if (status >= -32768 && status <= 32767) {
        return Wert::Integer(static_cast<std::int16_t>(status));
      }
      return Wert::Long(status);
    } catch (const Fehler& f) {
      Fehlschlag(static_cast<int>(f.Nummer()),
                 topic + " on broker " + session_->Address() + ": " + f.Beschreibung());
    }
  }

 private:
  std::shared_ptr<Session> session_;
  bool gestartet_ = false;
  std::string angemeldet_;
};

class Zugriff : public DataAccess, public Zuhoerer, public std::enable_shared_from_this<Zugriff> {
 public:
  explicit Zugriff(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~Zugriff() override {
    for (const std::string& item : registriert_) session_->Unlisten(item, this);
    for (const std::string& item : abos_) session_->Unsubscribe(session_->ItemTopic(item));
  }

  void OpenAccess() override { session_->RequireConnected(false); }

  void RegisterItem(const std::string& item) override {
    PruefeItem(item);
    Abonnieren(item, std::chrono::steady_clock::now() + session_->settings().connect_timeout);
    if (registriert_.insert(item).second) session_->Listen(item, weak_from_this());
  }

  void UnregisterItem(const std::string& item) override {
    PruefeItem(item);
    if (registriert_.erase(item) > 0) session_->Unlisten(item, this);
    if (abos_.erase(item) > 0) session_->Unsubscribe(session_->ItemTopic(item));
  }

  Wert ReadItem(const std::string& item, std::int16_t time_out) override {
    PruefeItem(item);
    session_->RequireConnected(true);
    const Zeitpunkt bis = Frist(time_out);
    Abonnieren(item, bis);
    const std::string topic = session_->ItemTopic(item);
    std::optional<Nachricht> n = session_->Await(topic, bis);
    if (!n) {
      Fehlschlag(kFehlerAnwendung, "broker " + session_->Address() + " holds no value on " + topic +
                                       " (none came within " + InSekunden(time_out) + ")");
    }
    try {
      return ItemWert(n->text, n->laenge);
    } catch (const Fehler& f) {
      Fehlschlag(static_cast<int>(f.Nummer()),
                 topic + " on broker " + session_->Address() + ": " + f.Beschreibung());
    }
  }

  void WriteValueWithTimeout(const std::string& item, std::int16_t time_out,
                             const Wert& value) override {
    PruefeItem(item);
    std::string text;
    try {
      text = ItemText(value);
    } catch (const Fehler& f) {
      Fehlschlag(static_cast<int>(f.Nummer()),
                 "the value for item " + item + " cannot be sent: " + f.Beschreibung());
    }
    session_->RequireConnected(false);
    session_->PublishAcked(
        session_->ItemTopic(item), text, Frist(time_out),
        "the write of item " + item + " (time-out " + InSekunden(time_out) + ")");
  }

  void SetNotifyHandler(NotifyHandler handler) override { handler_ = std::move(handler); }

  void Gemeldet(const std::string& item) override {
    if (registriert_.count(item) == 0 || !handler_) return;
    NotifyHandler handler = handler_;  // the handler may replace itself or end the object
    handler(item);
  }

 private:
  void Abonnieren(const std::string& item, Zeitpunkt bis) {
    if (abos_.count(item) > 0) return;
    session_->Subscribe(session_->ItemTopic(item), bis);
    abos_.insert(item);
  }

  std::shared_ptr<Session> session_;
  std::set<std::string> registriert_, abos_;
  NotifyHandler handler_;
};

class Pumpe : public EventPump {
 public:
  explicit Pumpe(const Settings& settings) : settings_(settings) {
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

bool Zahl(const std::string& text, int& wert) {
  if (text.empty() || text.size() > 5) return false;
  wert = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    wert = wert * 10 + (c - '0');
  }
  return true;
}

// The address as a message may show it: a password put into it (USER:PASSWORD@) is masked.
std::string OhnePasswort(const std::string& url) {
  const std::size_t anfang = url.find("://");
  const std::size_t at = url.rfind('@');
  if (anfang == std::string::npos || at == std::string::npos || at < anfang) return url;
  const std::size_t doppel = url.find(':', anfang + 3);
  if (doppel == std::string::npos || doppel > at) return url;
  return url.substr(0, doppel + 1) + "***" + url.substr(at);
}

}  // namespace

std::string Settings::Address() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseBrokerUrl(const std::string& url, Settings& settings, std::string& fehler) {
  const auto falsch = [&](const std::string& was) {
    fehler = "--server " + OhnePasswort(url) + ": " + was +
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
    return falsch("the scheme must be mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) return falsch("a path has no meaning here");
  std::string user;
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (user.find(':') != std::string::npos) {
      return falsch(
          "the password never goes on the command line; use QUORVEL_MQTT_PASSWORD or "
          "--mqtt-password-file");
    }
    if (user.empty()) return falsch("the user name before @ is empty");
  }
  std::string host = rest, port_text;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t zu = rest.find(']');
    if (zu == std::string::npos) return falsch("the IPv6 address lacks its ]");
    host = rest.substr(1, zu - 1);
    const std::string danach = rest.substr(zu + 1);
    if (!danach.empty() && danach.front() != ':') return falsch("text after the IPv6 address");
    if (!danach.empty()) port_text = danach.substr(1);
    if (danach == ":") return falsch("the port after : is empty");
  } else if (const std::size_t doppel = rest.rfind(':'); doppel != std::string::npos) {
    host = rest.substr(0, doppel);
    port_text = rest.substr(doppel + 1);
    if (port_text.empty()) return falsch("the port after : is empty");
  }
  if (host.empty()) return falsch("the host is empty");
  int port = tls ? 8883 : 1883;
  if (!port_text.empty() && (!Zahl(port_text, port) || port < 1 || port > 65535)) {
    return falsch("the port must be a number from 1 to 65535");
  }
  settings.tls = tls;
  settings.user = user;
  settings.host = host;
  settings.port = port;
  return true;
}

bool ReadPassword(const std::string& file, std::string& password, std::string& fehler) {
  if (file.empty()) {
    const char* env = std::getenv("QUORVEL_MQTT_PASSWORD");
    password = env == nullptr ? "" : env;
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fehler = "the password file " + file + " cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string zeile;
  std::getline(in, zeile);
  if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
  if (zeile.empty()) {
    fehler = "the password file " + file + " holds no password on its first line";
    return false;
  }
  password = std::move(zeile);
  return true;
}

MqttServer::MqttServer(Settings settings)
    : settings_(std::move(settings)), pump_(std::make_shared<Pumpe>(settings_)) {}

MqttServer::~MqttServer() = default;

std::shared_ptr<Session> MqttServer::Acquire() { return Session::Acquire(settings_); }

std::shared_ptr<ServerHandle> MqttServer::CreateServerHandle() {
  return std::make_shared<Handle>(Acquire());
}

std::shared_ptr<StatusAccess> MqttServer::CreateStatusAccess() {
  return std::make_shared<Status>(Acquire());
}

std::shared_ptr<DataAccess> MqttServer::CreateDataAccess() {
  return std::make_shared<Zugriff>(Acquire());
}

bool MqttServer::Connected() const {
  std::shared_ptr<Session> session = Session::Find(settings_);
  return session && session->Connected();
}

}  // namespace quorvel::mqtt
