#include "session.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "base/fehler.h"
#include "payload.h"

namespace quorvel::mqtt {

// What the network thread and the UI thread share; everything below `m` is guarded by it.
// The network thread holds a reference, so a thread that cannot be joined in time (a host
// name that takes long to resolve) may finish on its own.
struct Kern {
  ~Kern() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  Settings settings;
  std::string adresse, host_topic, item_vorn;
  mosquitto* mosq = nullptr;

  std::mutex m;
  std::condition_variable cv;
  bool verbunden = false;
  bool je_verbunden = false;
  bool erstes_ergebnis = false;  // the first attempt has succeeded or failed
  std::string erster_fehler;     // why it failed
  bool neu_verbunden = false;    // connected since the thread last waited: back-off restarts
  bool stumm = false;            // a write went unacknowledged and nothing came since
  bool ende = false;             // the session ends: the thread stops once disconnected
  bool stop = false;             // the thread stops at its next turn
  bool fertig = false;           // the thread has ended
  int letztes_errno = 0;
  std::map<std::string, Nachricht> werte;
  std::map<std::string, int> abos;  // topic -> holders
  std::set<int> erwartet, bestaetigt;
  std::set<int> sub_erwartet;
  std::map<int, int> subacks;  // message id -> granted QoS (128: refused)
  std::deque<std::string> eingang;
  std::map<std::string, int> stationen;  // announced, with their announcers
  std::set<std::string> abgemeldet;      // withdrawn while down: 0 at the next connection
};

namespace {

constexpr int kAbgelehnt = 128;

[[noreturn]] void Fehlschlag(int nummer, const std::string& text) {
  throw Fehler(nummer, text, kQuelle);
}

std::string Sekunden(std::chrono::milliseconds ms) {
  const auto s = ms.count() / 1000;
  const auto rest = ms.count() % 1000;
  return rest == 0 ? std::to_string(s) + " s" : std::to_string(ms.count()) + " ms";
}

// Why the library refused or lost a connection, for a person who has to fix it.
std::string Grund(const Kern& k, int rc, int fehler_nr) {
  const std::string b = "broker " + k.adresse;
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return b + " cannot be reached: " + std::strerror(fehler_nr);
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
      return "the broker's host name " + k.settings.host + " cannot be resolved";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return "the TLS connection to " + b +
             " failed: is its certificate signed by the CA file and made out to " +
             k.settings.host + "?";
    case MOSQ_ERR_CONN_LOST:
      return b + (k.settings.tls ? " closed the connection (does it speak TLS on this port?)"
                                 : " closed the connection (a TLS listener needs mqtts://)");
    default:
      return b + ": " + mosquitto_strerror(rc);
  }
}

std::string Abweisung(const Kern& k, int rc) {
  const std::string b = "broker " + k.adresse;
  const Settings& s = k.settings;
  switch (rc) {
    case 1:
      return b + " does not accept MQTT 3.1.1";
    case 2:
      return b + " rejected the client id " + s.client_id;
    case 3:
      return b + " is unavailable";
    case 4:
    case 5:
      if (!s.password.empty()) return b + " refused the password of user " + s.user;
      if (!s.user.empty()) return b + " refused user " + s.user + " without a password";
      return b + " refused a session without user name and password";
    default:
      return b + " refused the session (" + mosquitto_connack_string(rc) + ")";
  }
}

Kern& Von(void* obj) { return *static_cast<Kern*>(obj); }

void Veroeffentlichen(Kern& k, const std::string& topic, const char* text) {
  mosquitto_publish(k.mosq, nullptr, topic.c_str(), static_cast<int>(std::strlen(text)), text, 1,
                    true);
}

std::string StationTopic(const Settings& s, const std::string& name) {
  return s.prefix + "/station/" + name + "/online";
}

// The callbacks run on the network thread. They take the lock only to change the core and
// call the library only without it, so that no lock order can deadlock with the UI thread.
void BeiVerbindung(mosquitto*, void* obj, int rc) {
  Kern& k = Von(obj);
  std::vector<std::string> abos, an, ab;
  {
    std::lock_guard<std::mutex> l(k.m);
    if (rc != 0) {
      if (!k.je_verbunden && !k.erstes_ergebnis) {
        k.erster_fehler = Abweisung(k, rc);
        k.erstes_ergebnis = true;
      }
    } else {
      k.verbunden = k.je_verbunden = k.erstes_ergebnis = k.neu_verbunden = true;
      k.stumm = false;
      for (const auto& [topic, n] : k.abos) abos.push_back(topic);
      for (const auto& [name, n] : k.stationen) an.push_back(name);
      ab.assign(k.abgemeldet.begin(), k.abgemeldet.end());
      k.abgemeldet.clear();
    }
  }
  k.cv.notify_all();
  if (rc != 0) return;
  Veroeffentlichen(k, k.host_topic, "1");
  for (const std::string& topic : abos) mosquitto_subscribe(k.mosq, nullptr, topic.c_str(), 1);
  for (const std::string& name : an) Veroeffentlichen(k, StationTopic(k.settings, name), "1");
  for (const std::string& name : ab) Veroeffentlichen(k, StationTopic(k.settings, name), "0");
}

void BeiTrennung(mosquitto*, void* obj, int) {
  const int fehler_nr = errno;
  Kern& k = Von(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    k.letztes_errno = fehler_nr;
    k.verbunden = false;
    k.stumm = false;
    // Only retained values come back with the subscriptions; nothing else may stand for the
    // broker's present state after a gap.
    k.werte.clear();
  }
  k.cv.notify_all();
}

void BeiNachricht(mosquitto*, void* obj, const mosquitto_message* msg) {
  Kern& k = Von(obj);
  if (msg == nullptr || msg->topic == nullptr) return;
  const std::string topic = msg->topic;
  const auto laenge = static_cast<std::size_t>(std::max(msg->payloadlen, 0));
  Nachricht n;
  n.laenge = laenge;
  if (laenge <= kGroessteNutzlast && msg->payload != nullptr) {
    n.text.assign(static_cast<const char*>(msg->payload), laenge);
  }
  const bool item = topic.compare(0, k.item_vorn.size(), k.item_vorn) == 0;
  bool wecken = false;
  {
    std::lock_guard<std::mutex> l(k.m);
    k.werte[topic] = std::move(n);
    k.stumm = false;
    if (item) {
      wecken = k.eingang.empty();
      k.eingang.push_back(topic.substr(k.item_vorn.size()));
    }
  }
  k.cv.notify_all();
  if (wecken && k.settings.wake) k.settings.wake();
}

void BeiVeroeffentlicht(mosquitto*, void* obj, int mid) {
  Kern& k = Von(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    if (k.erwartet.erase(mid) > 0) k.bestaetigt.insert(mid);
    k.stumm = false;
  }
  k.cv.notify_all();
}

void BeiAbo(mosquitto*, void* obj, int mid, int anzahl, const int* gewaehrt) {
  Kern& k = Von(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    if (k.sub_erwartet.erase(mid) > 0) {
      k.subacks[mid] = anzahl > 0 && gewaehrt != nullptr ? gewaehrt[0] : kAbgelehnt;
    }
    k.stumm = false;
  }
  k.cv.notify_all();
}

void BeiAbbestellt(mosquitto*, void* obj, int) {
  Kern& k = Von(obj);
  std::lock_guard<std::mutex> l(k.m);
  k.stumm = false;
}

// The network thread: runs the library's loop, and after a lost connection reconnects with a
// back-off that doubles from backoff_min to backoff_max and starts again after a success.
// The library's own thread would end for good on some errors (TLS, protocol) and sleep
// through a stop; this one goes on until the session ends.
void Netz(std::shared_ptr<Kern> k) {
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGPIPE);  // a peer that went away is an error here, not a signal
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);

  const Settings& s = k->settings;
  int rc = mosquitto_connect_async(k->mosq, s.host.c_str(), s.port, s.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    const int fehler_nr = errno;
    std::lock_guard<std::mutex> l(k->m);
    k->erster_fehler = Grund(*k, rc, fehler_nr);
    k->erstes_ergebnis = k->fertig = true;
    k->cv.notify_all();
    return;
  }
  std::chrono::milliseconds warten = s.backoff_min;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(k->m);
      if (k->stop) break;
    }
    rc = mosquitto_loop(k->mosq, 250, 1);
    if (rc == MOSQ_ERR_SUCCESS) continue;
    const int fehler_nr = errno;
    std::unique_lock<std::mutex> l(k->m);
    if (k->stop || k->ende) break;
    if (!k->je_verbunden) {
      if (!k->erstes_ergebnis) {
        k->erster_fehler =
            Grund(*k, rc, rc == MOSQ_ERR_ERRNO && fehler_nr == 0 ? k->letztes_errno : fehler_nr);
        k->erstes_ergebnis = true;
      }
      break;
    }
    if (k->neu_verbunden) {
      warten = s.backoff_min;
      k->neu_verbunden = false;
    }
    k->cv.wait_for(l, warten, [&] { return k->stop || k->ende; });
    if (k->stop || k->ende) break;
    l.unlock();
    warten = std::min(warten * 2, s.backoff_max);
    mosquitto_reconnect_async(k->mosq);  // a failure shows at the next turn of the loop
  }
  std::lock_guard<std::mutex> l(k->m);
  k->fertig = true;
  k->cv.notify_all();
}

std::map<std::string, std::weak_ptr<Session>>& Sitzungen() {
  static std::map<std::string, std::weak_ptr<Session>> sitzungen;
  return sitzungen;
}

struct Fehlversuch {
  Zeitpunkt bis;
  std::string grund;
};

std::map<std::string, Fehlversuch>& Fehlversuche() {
  static std::map<std::string, Fehlversuch> fehlversuche;
  return fehlversuche;
}

std::string Schluessel(const Settings& s) {
  return (s.tls ? "mqtts://" : "mqtt://") + s.user + "@" + s.host + ":" + std::to_string(s.port) +
         "/" + s.prefix;
}

std::string ClientId(const Settings& s) {
  if (!s.client_id.empty()) return s.client_id;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) std::strcpy(name, "host");
  return "quorvel-" + std::string(name) + "-" + std::to_string(getpid());
}

}  // namespace

std::shared_ptr<Session> Session::Find(const Settings& settings) {
  auto it = Sitzungen().find(Schluessel(settings));
  return it == Sitzungen().end() ? nullptr : it->second.lock();
}

std::shared_ptr<Session> Session::Acquire(const Settings& settings) {
  if (std::shared_ptr<Session> da = Find(settings)) {
    if (!da->Connected()) {
      Fehlschlag(kFehlerObjektErzeugen,
                 "the session with broker " + da->Address() + " is down; it is reconnecting");
    }
    return da;
  }
  // Stations that attempt together would each wait the connect time-out in turn; within the
  // time-out after a failed attempt the next ones fail at once, for the same reason.
  const std::string schluessel = Schluessel(settings);
  const auto jetzt = std::chrono::steady_clock::now();
  auto fehlversuch = Fehlversuche().find(schluessel);
  if (fehlversuch != Fehlversuche().end()) {
    if (jetzt < fehlversuch->second.bis) {
      Fehlschlag(kFehlerObjektErzeugen, fehlversuch->second.grund);
    }
    Fehlversuche().erase(fehlversuch);
  }
  std::shared_ptr<Session> neu(new Session(settings));
  try {
    neu->Connect();
  } catch (const Fehler& f) {
    Fehlversuche()[schluessel] = {std::chrono::steady_clock::now() + settings.connect_timeout,
                                  f.Beschreibung()};
    if (settings.failed) settings.failed(f.Beschreibung());
    throw;
  }
  Sitzungen()[schluessel] = neu;
  return neu;
}

Session::Session(const Settings& settings)
    : settings_(settings), adresse_(settings.Address()), schluessel_(Schluessel(settings)) {
  settings_.client_id = ClientId(settings);
}

void Session::Connect() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { mosquitto_lib_init(); });
  const auto fehler = [&](const std::string& text) { Fehlschlag(kFehlerObjektErzeugen, text); };
  for (const std::string& teil : {settings_.prefix, settings_.client_id}) {
    if (teil.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
      fehler("the MQTT prefix and client id cannot hold +, # or a NUL: " + teil);
    }
  }
  if (!settings_.password.empty() && settings_.user.empty()) {
    fehler("a password for broker " + adresse_ + " needs a user name (mqtt://USER@HOST)");
  }
  kern_ = std::make_shared<Kern>();
  Kern& k = *kern_;
  k.settings = settings_;
  k.adresse = adresse_;
  k.host_topic = settings_.prefix + "/host/" + settings_.client_id + "/online";
  k.item_vorn = settings_.prefix + "/item/";
  k.mosq = mosquitto_new(settings_.client_id.c_str(), true, &k);
  if (k.mosq == nullptr) fehler(std::string("no MQTT client can be made: ") + std::strerror(errno));
  mosquitto_threaded_set(k.mosq, true);
  mosquitto_int_option(k.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(k.mosq, MOSQ_OPT_TCP_NODELAY, 1);
  if (!settings_.user.empty() &&
      mosquitto_username_pw_set(
          k.mosq, settings_.user.c_str(),
          settings_.password.empty() ? nullptr : settings_.password.c_str()) != MOSQ_ERR_SUCCESS) {
    fehler("the user name for broker " + adresse_ + " is no valid UTF-8");
  }
  if (settings_.tls) {
    const char* ca = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
    const char* ca_ordner = ca == nullptr ? "/etc/ssl/certs" : nullptr;
    if (mosquitto_tls_set(k.mosq, ca, ca_ordner, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      fehler("the CA file " + settings_.ca_file + " for broker " + adresse_ + " cannot be read");
    }
  }
  mosquitto_will_set(k.mosq, k.host_topic.c_str(), 1, "0", 1, true);
  mosquitto_connect_callback_set(k.mosq, BeiVerbindung);
  mosquitto_disconnect_callback_set(k.mosq, BeiTrennung);
  mosquitto_message_callback_set(k.mosq, BeiNachricht);
  mosquitto_publish_callback_set(k.mosq, BeiVeroeffentlicht);
  mosquitto_subscribe_callback_set(k.mosq, BeiAbo);
  mosquitto_unsubscribe_callback_set(k.mosq, BeiAbbestellt);

  netz_ = std::thread(Netz, kern_);
  std::string grund;
  {
    std::unique_lock<std::mutex> l(k.m);
    k.cv.wait_for(l, settings_.connect_timeout, [&] { return k.erstes_ergebnis; });
    if (k.je_verbunden) return;
    grund = k.erstes_ergebnis ? k.erster_fehler
                              : "broker " + adresse_ + " did not answer within " +
                                    Sekunden(settings_.connect_timeout);
  }
  Beenden(false);
  fehler(grund);
}

// Ends the network thread: a connected session says goodbye first (its presence 0, then the
// disconnect, which the broker takes as a clean end and drops the will).
void Session::Beenden(bool verbunden) {
  Kern& k = *kern_;
  {
    std::lock_guard<std::mutex> l(k.m);
    k.ende = true;
    if (!verbunden) k.stop = true;
  }
  k.cv.notify_all();
  if (verbunden) {
    // Acknowledged before the disconnect: a socket closed with unread input resets the
    // connection, and the broker would drop what it had not read yet. The broker acknowledges
    // in order, so this covers the presence messages published before it.
    try {
      PublishAcked(k.host_topic, "0", std::chrono::steady_clock::now() + std::chrono::seconds(1),
                   "the host's presence");
    } catch (const Fehler&) {
    }
    mosquitto_disconnect(k.mosq);
  }
  std::unique_lock<std::mutex> l(k.m);
  if (!k.cv.wait_for(l, std::chrono::seconds(1), [&] { return k.fertig; })) {
    k.stop = true;
    k.cv.notify_all();
    k.cv.wait_for(l, std::chrono::milliseconds(500), [&] { return k.fertig; });
  }
  const bool fertig = k.fertig;
  l.unlock();
  if (fertig) {
    netz_.join();
  } else {
    netz_.detach();  // it holds the core and finishes by itself
  }
}

Session::~Session() {
  auto it = Sitzungen().find(schluessel_);
  if (it != Sitzungen().end() && it->second.expired()) Sitzungen().erase(it);
  if (!netz_.joinable()) return;  // never connected, or ended by the failed Connect
  bool verbunden;
  {
    std::lock_guard<std::mutex> l(kern_->m);
    verbunden = kern_->verbunden;
    // Stations still announced (none, while every status object holds the session) end too.
    if (verbunden) {
      for (const auto& [name, n] : kern_->stationen) {
        Veroeffentlichen(*kern_, StationTopic(settings_, name), "0");
      }
    }
  }
  Beenden(verbunden);
}

bool Session::Connected() const {
  std::lock_guard<std::mutex> l(kern_->m);
  return kern_->verbunden;
}

void Session::Getrennt() const {
  Fehlschlag(kFehlerAnwendung, "no session with broker " + adresse_ + ": it is reconnecting");
}

void Session::RequireConnected(bool antwort) const {
  bool verbunden, stumm;
  {
    std::lock_guard<std::mutex> l(kern_->m);
    verbunden = kern_->verbunden;
    stumm = kern_->stumm;
  }
  if (!verbunden) Getrennt();
  if (antwort && stumm) {
    Fehlschlag(kFehlerAnwendung,
               "broker " + adresse_ + " has not answered since it left a write unacknowledged");
  }
}

std::string Session::ItemTopic(const std::string& item) const {
  return settings_.prefix + "/item/" + item;
}

std::string Session::StatusTopic(const std::string& name) const {
  return settings_.prefix + "/status/" + name;
}

std::string Session::StatusFilter() const { return settings_.prefix + "/status/+"; }

void Session::Subscribe(const std::string& topic, Zeitpunkt bis) {
  Kern& k = *kern_;
  std::unique_lock<std::mutex> l(k.m);
  if (!k.verbunden) {
    l.unlock();
    Getrennt();
  }
  if (k.abos[topic]++ > 0) return;
  const auto zurueck = [&] {
    if (--k.abos[topic] > 0) return;
    k.abos.erase(topic);
    if (k.verbunden) mosquitto_unsubscribe(k.mosq, nullptr, topic.c_str());
  };
  // The library takes none of its locks that a callback holds, so calling it under ours is
  // safe; it keeps the answer from coming before we wait for it.
  int mid = 0;
  const int rc = mosquitto_subscribe(k.mosq, &mid, topic.c_str(), 1);
  if (rc != MOSQ_ERR_SUCCESS) {
    zurueck();
    l.unlock();
    // The library may learn that the connection is gone before our callback does: that is the
    // same state as a session that is down, and is named as one.
    if (rc == MOSQ_ERR_NO_CONN) Getrennt();
    Fehlschlag(kFehlerAnwendung, "broker " + adresse_ + ": the subscription to " + topic +
                                     " failed: " + mosquitto_strerror(rc));
  }
  k.sub_erwartet.insert(mid);
  k.cv.wait_until(l, bis, [&] { return k.subacks.count(mid) > 0 || !k.verbunden; });
  auto antwort = k.subacks.find(mid);
  if (antwort != k.subacks.end() && antwort->second < kAbgelehnt) {
    k.subacks.erase(antwort);
    return;
  }
  std::string text;
  if (antwort != k.subacks.end()) {
    k.subacks.erase(antwort);
    text = "broker " + adresse_ + " refused the subscription to " + topic;
  } else if (!k.verbunden) {
    text = "no session with broker " + adresse_ + ": it is reconnecting";
  } else {
    k.sub_erwartet.erase(mid);
    text = "broker " + adresse_ + " did not confirm the subscription to " + topic + " in time";
  }
  zurueck();
  l.unlock();
  Fehlschlag(kFehlerAnwendung, text);
}

void Session::Unsubscribe(const std::string& topic) {
  Kern& k = *kern_;
  std::lock_guard<std::mutex> l(k.m);
  auto it = k.abos.find(topic);
  if (it == k.abos.end() || --it->second > 0) return;
  k.abos.erase(it);
  if (topic == StatusFilter()) {
    const std::string vorn = settings_.prefix + "/status/";
    std::erase_if(k.werte,
                  [&](const auto& e) { return e.first.compare(0, vorn.size(), vorn) == 0; });
  } else {
    k.werte.erase(topic);
  }
  if (k.verbunden) mosquitto_unsubscribe(k.mosq, nullptr, topic.c_str());
}

std::optional<Nachricht> Session::Await(const std::string& topic, Zeitpunkt bis) {
  Kern& k = *kern_;
  std::unique_lock<std::mutex> l(k.m);
  k.cv.wait_until(l, bis, [&] { return k.werte.count(topic) > 0 || !k.verbunden; });
  if (!k.verbunden) {
    l.unlock();
    Getrennt();
  }
  auto it = k.werte.find(topic);
  if (it == k.werte.end()) return std::nullopt;
  return it->second;
}

void Session::PublishAcked(const std::string& topic, const std::string& text, Zeitpunkt bis,
                           const std::string& was) {
  Kern& k = *kern_;
  std::unique_lock<std::mutex> l(k.m);
  if (!k.verbunden) {
    l.unlock();
    Getrennt();
  }
  int mid = 0;
  const int rc = mosquitto_publish(k.mosq, &mid, topic.c_str(), static_cast<int>(text.size()),
                                   text.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    l.unlock();
    Fehlschlag(kFehlerAnwendung,
               "broker " + adresse_ + ": " + was + " failed: " + mosquitto_strerror(rc));
  }
  k.erwartet.insert(mid);
  k.cv.wait_until(l, bis, [&] { return k.bestaetigt.count(mid) > 0 || !k.verbunden; });
  if (k.bestaetigt.erase(mid) > 0) return;
  // A late acknowledgement is dropped: the write counts as failed, and the caller writes again.
  k.erwartet.erase(mid);
  std::string grund;
  if (!k.verbunden) {
    grund = "the session with broker " + adresse_ + " was lost before it acknowledged " + was;
  } else {
    k.stumm = true;
    grund = "broker " + adresse_ + " did not acknowledge " + was + " in time";
  }
  l.unlock();
  Fehlschlag(kFehlerAnwendung, grund);
}

void Session::Announce(const std::string& name) {
  Kern& k = *kern_;
  std::lock_guard<std::mutex> l(k.m);
  if (k.stationen[name]++ > 0) return;
  k.abgemeldet.erase(name);
  if (k.verbunden) Veroeffentlichen(k, StationTopic(settings_, name), "1");
}

void Session::Withdraw(const std::string& name) {
  Kern& k = *kern_;
  std::lock_guard<std::mutex> l(k.m);
  auto it = k.stationen.find(name);
  if (it == k.stationen.end() || --it->second > 0) return;
  k.stationen.erase(it);
  if (k.verbunden) {
    Veroeffentlichen(k, StationTopic(settings_, name), "0");
  } else {
    k.abgemeldet.insert(name);
  }
}

void Session::Listen(const std::string& item, std::weak_ptr<Zuhoerer> zuhoerer) {
  zuhoerer_[item].push_back(std::move(zuhoerer));
}

void Session::Unlisten(const std::string& item, const Zuhoerer* zuhoerer) {
  auto it = zuhoerer_.find(item);
  if (it == zuhoerer_.end()) return;
  std::erase_if(it->second, [&](const std::weak_ptr<Zuhoerer>& w) {
    auto z = w.lock();
    return !z || z.get() == zuhoerer;
  });
  if (it->second.empty()) zuhoerer_.erase(it);
}

void Session::Drain() {
  std::deque<std::string> jetzt;
  {
    std::lock_guard<std::mutex> l(kern_->m);
    jetzt.swap(kern_->eingang);
  }
  for (const std::string& item : jetzt) {
    auto it = zuhoerer_.find(item);
    if (it == zuhoerer_.end()) continue;
    // A copy: a handler may register, unregister or release data-access objects.
    const std::vector<std::weak_ptr<Zuhoerer>> alle = it->second;
    for (const auto& schwach : alle) {
      if (auto z = schwach.lock()) z->Gemeldet(item);
    }
  }
}

}  // namespace quorvel::mqtt
