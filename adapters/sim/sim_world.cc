/*
 * Simulates in memory what the component works with: controller variables, an item server,
 * language texts, error reports, process launches and a panel. Controller and server calls go
 * through Execute, which asks Faults whether to raise and writes a line to the Recorder before a
 * stored value is touched; Set and SetItem bypass both. Notifications and language changes are
 * posted to SimPump and reach their handlers when DoEvents or RunPending runs the queue. SimWorld
 * builds and connects the parts and installs two process-wide factories for its own lifetime, so
 * it must outlive whatever still uses them.
 */
#include "sim_world.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "base/fehler.h"
#include "base/ole_time.h"
#include "base/text.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::sim {
namespace {

// The source carried by each Fehler that Faults::Check raises.
constexpr const char* kSource = "quorvel-sim";

// An ASCII letter in capitals, as GrossAscii makes it; every other byte stands for itself.
char GrossAsciiZeichen(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Puts s in quotes with a backslash before each quote and backslash, so the end of a text stays
// recognisable in a recorded line: a"b becomes "a\"b".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Read in both directions, by OperationName and OperationNamed. The array size must match the
// rows: a larger one would leave entries with a null name, which the search by name would then
// compare.
constexpr std::array<std::pair<Operation, const char*>, 14> kOperations = {{
    {Operation::kCreateHandle, "create-handle"},
    {Operation::kCreateStatus, "create-status"},
    {Operation::kStart, "start"},
    {Operation::kCreateAccess, "create-access"},
    {Operation::kOpen, "open"},
    {Operation::kRegister, "register"},
    {Operation::kUnregister, "unregister"},
    {Operation::kReadItem, "read-item"},
    {Operation::kWriteItem, "write-item"},
    {Operation::kErrorStatus, "error-status"},
    {Operation::kReadVar, "read-var"},
    {Operation::kWriteVar, "write-var"},
    {Operation::kLookup, "lookup"},
    {Operation::kErrorService, "error-service"},
}};

// Records the line `line()` builds and, when the switch for `op` matches, the failure:
// "line failed", then the raise. The line is built only when someone listens.
template <class Line>
void Execute(Recorder& recorder, Faults& faults, Operation op, const std::string& name,
             Line&& line) {
  // The check comes before anything else, so when it raises, the caller's code after Execute does
  // not run and its state stays as it was.
  try {
    faults.Check(op, name);
  } catch (...) {
    if (recorder.Listening()) recorder.Record(line() + " failed");
    throw;
  }
  if (recorder.Listening()) recorder.Record(line());
}

// For a line that needs no assembling. The pointer goes into a callable, so that even here no
// string is built while nobody listens.
void Execute(Recorder& recorder, Faults& faults, Operation op, const std::string& name,
             const char* line) {
  Execute(recorder, faults, op, name, [line] { return std::string(line); });
}

}  // namespace

const char* OperationName(Operation op) {
  for (const auto& [operation, name] : kOperations) {
    if (operation == op) return name;
  }
  return "?";
}

// The names are compared by content and case counts: "read-var" is found, "Read-Var" gives an
// empty result.
std::optional<Operation> OperationNamed(std::string_view name) {
  for (const auto& [operation, n] : kOperations) {
    if (n == name) return operation;
  }
  return std::nullopt;
}

// --- Recorder, Faults, clock, pump ---------------------------------------------------------

void Recorder::Record(std::string line) {
  // echo goes first because the next statement may move the text away.
  if (echo) echo(line);
  if (keep_lines) lines_.push_back(std::move(line));
}

// An empty name makes the switch match every name. Switches add up without a check for duplicates:
// two `once` switches for the same operation and name fail two calls, one each.
void Faults::Fail(Operation op, const std::string& name, bool once) {
  toggles_.push_back({op, name, once, {}});
}

// An empty name removes all switches of the operation, named ones included. A given name removes
// just the switches set for that very name; one set for all names stays in force.
void Faults::Heal(Operation op, const std::string& name) {
  std::erase_if(toggles_,
                [&](const Toggle& s) { return s.op == op && (name.empty() || s.name == name); });
}

// Removes the switches set for the name, then exempts it from those set for all names. The
// exemption belongs to the switches present now: a later Fail with an empty name applies to this
// name again.
void Faults::Allow(Operation op, const std::string& name) {
  Heal(op, name);
  for (Toggle& s : toggles_)
    if (s.op == op && s.name.empty()) s.except.insert(name);
}

// The first switch that matches, in the order of the Fail calls, decides; at most one is used up
// per call.
void Faults::Check(Operation op, const std::string& name) {
  for (auto it = toggles_.begin(); it != toggles_.end(); ++it) {
    if (it->op != op || (!it->name.empty() && it->name != name)) continue;
    if (it->name.empty() && it->except.count(name) > 0) continue;
    // Erasing invalidates the iterator, which is harmless only because the raise follows at once
    // and uses the arguments, not the switch.
    if (it->once) toggles_.erase(it);
    throw Fehler(1, std::string(OperationName(op)) + " failed", kSource);
  }
}

// Each new clock starts at the same fixed time, and only explicit calls move it.
ManualClock::ManualClock() : now_(OleDatum({2024, 3, 5, 7, 4, 9})) {}

void ManualClock::AdvanceSeconds(double s) {
  // Whole seconds are added on the second grid, so that many small steps do not drift.
  const Zeitpunkt z = OleZerlegen(now_);
  // Seconds since midnight, including the step. At 7:04:09 a step of 60 gives 25449 + 60 = 25509.
  // A sum of 86400 or more runs into the next day, a negative one into the day before, since it is
  // added to midnight as a fraction of a day.
  const double seconds = z.stunde * 3600.0 + z.minute * 60.0 + z.sekunde + s;
  Zeitpunkt tag = z;
  tag.stunde = tag.minute = tag.sekunde = 0;
  now_ = OleDatum(tag) + seconds / 86400.0;
  // Taking the sum apart and putting it together again yields the value OleDatum gives for those
  // fields, so the rounding of the division does not pile up from call to call.
  now_ = OleDatum(OleZerlegen(now_));
}

// The turn is counted before on_turn runs, so the first call gets 1. What on_turn posts still runs
// in this turn, because the queue is taken afterwards.
void SimPump::DoEvents() {
  ++turns_;
  if (on_turn) on_turn(turns_);
  RunWaiting();
}

void SimPump::RunWaiting() {
  // Only the events waiting now run; what they post waits for the next round. An empty queue
  // costs nothing: every tick's turns come here, and a deque allocates its first block at once.
  if (queue_.empty()) return;
  // The round gets a queue of its own. An event that calls DoEvents itself therefore runs only
  // what was posted since, not the rest of this round.
  std::deque<std::function<void()>> now;
  now.swap(queue_);
  while (!now.empty()) {
    std::function<void()> event = std::move(now.front());
    now.pop_front();
    if (event) event();
    // When `ending` says so, the events left over go back in front of those posted meanwhile,
    // which keeps their order: if A of the round A, B, C posts D and then the end comes, the queue
    // is B, C, D. on_post is told as in Post, since the queue goes from empty to filled.
    if (!now.empty() && ending && ending()) {
      if (queue_.empty() && on_post) on_post();
      queue_.insert(queue_.begin(), std::make_move_iterator(now.begin()),
                    std::make_move_iterator(now.end()));
      return;
    }
  }
}

// on_post is called only when the queue goes from empty to filled, and before the event is in it.
// A running round has emptied the queue, so its first post calls on_post again.
void SimPump::Post(std::function<void()> event) {
  if (queue_.empty() && on_post) on_post();
  queue_.push_back(std::move(event));
}

// Runs whole rounds until the queue is empty or `limit` is reached, so events that keep posting
// new ones cannot hold it forever. These rounds neither count as turns nor call on_turn.
void SimPump::RunPending(int limit) {
  for (int round = 0; round < limit && !queue_.empty(); ++round) RunWaiting();
}

// --- controller ----------------------------------------------------------------------------

Wert SimController::ReadVariable(const std::string& name) {
  // A name that was never stored reads as an empty Wert, not as an error; only a fault switch
  // makes the read raise.
  Execute(recorder_, faults_, Operation::kReadVar, name, [&] { return "var-read " + name; });
  return Get(name);
}

// A failing write raises before Store, so both the value and its change count stay as they were.
Wert SimController::WriteVariable(const std::string& name, const Wert& value) {
  Execute(recorder_, faults_, Operation::kWriteVar, name,
          [&] { return "var-write " + name + " " + FormatWert(value); });
  Store(name, value);
  return Wert::Flag(true);
}

// Sets a value from outside the component: no line is recorded and no fault switch applies.
void SimController::Set(const std::string& name, const Wert& value) { Store(name, value); }

// The value is kept as given, shared with the writer until either changes it (an array of
// Integer or Long holds bare numbers, see Wert).
void SimController::Store(const std::string& name, const Wert& value) {
  Store(vars_.Made(name).second, value);
}

void SimController::Store(Variable& v, const Wert& value) {
  // The first write counts even if it equals the initial value; after that only a different value
  // does. Writing 5, 5, 7 gives two changes.
  if (v.changes > 0 && v.value == value) return;
  v.value = value;
  ++v.changes;
}

// Lets a caller look the name up once and then store through the place, with the same change
// counting as by name.
SimController::Place& SimController::PlaceOf(const std::string& name) { return vars_.Made(name); }

void SimController::Set(Place& place, const Wert& value) { Store(place.second, value); }

Wert SimController::Get(const std::string& name) const {
  const Place* place = vars_.Find(name);
  return place == nullptr ? Wert() : place->second.value;
}

std::uint64_t SimController::Changes(const std::string& name) const {
  const Place* place = vars_.Find(name);
  return place == nullptr ? 0 : place->second.changes;
}

// --- server --------------------------------------------------------------------------------

class SimServerHandle : public ServerHandle {
 public:
  explicit SimServerHandle(Recorder& recorder) : recorder_(recorder) {}
  // Runs when the last owner lets go, so the line's position shows the moment of release. The
  // recorder is held by reference and must still exist then.
  ~SimServerHandle() override { recorder_.Record("server release ServerHandle"); }

 private:
  Recorder& recorder_;
};

// Has no state of its own: statuses are read from the server at each call, so a status set later
// is seen through an existing object.
class SimStatusAccess : public StatusAccess {
 public:
  explicit SimStatusAccess(SimServer& server) : server_(server) {}
  ~SimStatusAccess() override { server_.recorder_.Record("server release StatusAccess"); }

  void Start() override {
    Execute(server_.recorder_, server_.faults_, Operation::kStart, "", "server Start");
  }

  Wert ErrorStatus(const std::string& instanz_name, std::int16_t) override {
    Execute(server_.recorder_, server_.faults_, Operation::kErrorStatus, instanz_name,
            [&] { return "server ErrorStatus " + instanz_name; });
    auto it = server_.status_.find(instanz_name);
    // An instance without a set status reports Integer 1.
    return it == server_.status_.end() ? Wert::Integer(1) : it->second;
  }

 private:
  SimServer& server_;
};

// Belongs to two lists of the server: `accesses_` with all objects, and `registrations_` by item.
// Both hold plain pointers, so the destructor must take the object off them. It has to be owned by
// a shared_ptr, since queued notifications find it through weak_from_this and would otherwise
// reach nobody.
class SimDataAccess : public DataAccess, public std::enable_shared_from_this<SimDataAccess> {
 public:
  SimDataAccess(SimServer& server, std::uint64_t number) : server_(server), number_(number) {
    // Inserting at the end keeps the list in creation order. A list iterator stays valid while
    // others come and go, so the destructor can erase by it without a search.
    place_ = server_.accesses_.insert(server_.accesses_.end(), this);
  }
  ~SimDataAccess() override {
    // Uses the private Unregister, which records nothing and checks no fault switch: a raise from
    // a destructor would end the program. It leaves `registered_` alone, so the loop may run over
    // it.
    for (const std::string& item : registered_) Unregister(item);
    server_.accesses_.erase(place_);
    if (server_.recorder_.Listening()) server_.recorder_.Record("server release KMX_ObjDataAccess");
  }

  void OpenAccess() override {
    Execute(server_.recorder_, server_.faults_, Operation::kOpen, "", "server OpenAccess");
  }

  void RegisterItem(const std::string& item) override {
    Execute(server_.recorder_, server_.faults_, Operation::kRegister, item,
            [&] { return "server RegisterItem " + item; });
    // Registrations are kept under the name in capitals, so "Db1" and "DB1" are one item. A
    // repeated registration is recorded but adds no second entry, hence no second notification.
    std::string large = GrossAscii(item);
    if (registered_.count(large) > 0) return;
    std::vector<SimDataAccess*>& list = server_.registrations_[large];
    // In creation order, as the offers reach the objects.
    auto position = std::lower_bound(
        list.begin(), list.end(), this,
        [](const SimDataAccess* a, const SimDataAccess* b) { return a->number_ < b->number_; });
    // Sorted by creation number, not by time of registration: if objects 1 and 3 are listed and 2
    // registers last, it goes between them.
    list.insert(position, this);
    registered_.insert(std::move(large));
  }

  void UnregisterItem(const std::string& item) override {
    Execute(server_.recorder_, server_.faults_, Operation::kUnregister, item,
            [&] { return "server UnregisterItem " + item; });
    const std::string large = GrossAscii(item);
    // Only a name this object had registered touches the server's list; for others the call leaves
    // just its line.
    if (registered_.erase(large) > 0) Unregister(large);
  }

  Wert ReadItem(const std::string& item, std::int16_t) override {
    Execute(server_.recorder_, server_.faults_, Operation::kReadItem, item,
            [&] { return "server ReadItem " + item; });
    // Works without OpenAccess or a registration, and the second argument has no effect. An
    // unknown item reads as an empty Wert.
    return server_.Item(item);
  }

  void WriteValueWithTimeout(const std::string& item, std::int16_t, const Wert& value) override {
    Execute(server_.recorder_, server_.faults_, Operation::kWriteItem, item,
            [&] { return "item-write " + item + " " + FormatWert(value); });
    // Storing a value notifies nobody; that takes a separate call of Notify or NotifyAll.
    server_.Store(item, value);
  }

  // Notifications already queued use the handler set at the time they run, not the one set when
  // they were posted.
  void SetNotifyHandler(NotifyHandler handler) override { handler_ = std::move(handler); }

  bool Registered(const std::string& item) const { return registered_.count(GrossAscii(item)) > 0; }

  // Queues one Notify of `item`, a name that lives as long as the server (an item's place):
  // the queued notification refers to it, and reads it only while this object (and with it
  // the server) is alive.
  void AnnounceKept(const std::string& item) {
    std::weak_ptr<SimDataAccess> self = weak_from_this();
    const std::string* name = &item;
    server_.pump_.Post([self, name] {
      // The lock also keeps the object alive during the handler, even if the handler drops the
      // last other owner.
      std::shared_ptr<SimDataAccess> access = self.lock();
      if (!access || !access->handler_) return;
      NotifyHandler handler = access->handler_;  // the handler may replace itself
      handler(*name);
    });
  }

  // Queues one Notify; it runs from the pump if the object is still alive then.
  void Announce(const std::string& item) {
    std::weak_ptr<SimDataAccess> self = weak_from_this();
    // The closure copies the name, so unlike in AnnounceKept the caller's string may be gone when
    // the event runs.
    server_.pump_.Post([self, item] {
      std::shared_ptr<SimDataAccess> access = self.lock();
      if (!access || !access->handler_) return;
      NotifyHandler handler = access->handler_;  // the handler may replace itself
      handler(item);
    });
  }

 private:
  // Takes this object off the server's list for `large`.
  void Unregister(const std::string& large) {
    auto it = server_.registrations_.find(large);
    if (it == server_.registrations_.end()) return;
    std::erase(it->second, this);
    // An empty list is removed, so an item without listeners is no longer found and Notify returns
    // 0.
    if (it->second.empty()) server_.registrations_.erase(it);
  }

  SimServer& server_;
  // Fixed at creation and rising; it orders the registration lists.
  const std::uint64_t number_;
  std::list<SimDataAccess*>::iterator place_;  // this object's place in the server's list
  // The items registered by this object, in capitals.
  std::set<std::string> registered_;
  NotifyHandler handler_;
};

std::shared_ptr<ServerHandle> SimServer::CreateServerHandle() {
  Execute(recorder_, faults_, Operation::kCreateHandle, "", "server create ServerHandle");
  return std::make_shared<SimServerHandle>(recorder_);
}

std::shared_ptr<StatusAccess> SimServer::CreateStatusAccess() {
  Execute(recorder_, faults_, Operation::kCreateStatus, "", "server create StatusAccess");
  return std::make_shared<SimStatusAccess>(*this);
}

std::shared_ptr<DataAccess> SimServer::CreateDataAccess() {
  Execute(recorder_, faults_, Operation::kCreateAccess, "", "server create KMX_ObjDataAccess");
  // The number is used up only after the fault check has passed, so failed creations leave no
  // gaps.
  return std::make_shared<SimDataAccess>(*this, next_number_++);
}

// Changes an item from the server's side, without a recorded line, a fault check or a
// notification.
void SimServer::SetItem(const std::string& name, const Wert& value) { Store(name, value); }

void SimServer::Store(const std::string& name, const Wert& value) {
  Store(items_.Made(name).second, value);
}

void SimServer::Store(Entry& e, const Wert& value) {
  // Counts as the controller does: the first write and each differing one, but no repetition.
  if (e.changes > 0 && e.value == value) return;
  e.value = value;
  ++e.changes;
}

SimServer::Place& SimServer::PlaceOf(const std::string& name) { return items_.Made(name); }

void SimServer::SetItem(Place& place, const Wert& value) { Store(place.second, value); }

Wert SimServer::Item(const std::string& name) const {
  const Place* place = items_.Find(name);
  return place == nullptr ? Wert() : place->second.value;
}

std::uint64_t SimServer::ItemChanges(const std::string& name) const {
  const Place* place = items_.Find(name);
  return place == nullptr ? 0 : place->second.changes;
}

void SimServer::SetErrorStatus(const std::string& instance, Wert status) {
  status_[instance] = std::move(status);
}

// Must fold letters exactly as CaseBlindEqual does, since names that compare equal need equal
// hashes to be found.
std::size_t SimServer::CaseBlindHash::operator()(const std::string& name) const noexcept {
  // FNV-1a over the capitals.
  std::size_t h = 14695981039346656037ull;
  for (const char c : name) {
    // Without the cast a negative char, such as a byte of an umlaut in UTF-8, would be
    // sign-extended and flip the high bits as well.
    h ^= static_cast<unsigned char>(GrossAsciiZeichen(c));
    h *= 1099511628211ull;
  }
  return h;
}

// Only ASCII letters are folded: "Db1" equals "DB1", while the bytes of a small and a capital
// umlaut stay different.
bool SimServer::CaseBlindEqual::operator()(const std::string& a,
                                           const std::string& b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (GrossAsciiZeichen(a[i]) != GrossAsciiZeichen(b[i])) return false;
  }
  return true;
}

// Queues one notification for each object registered for the item and returns how many were
// queued. No handler has run by then, and an object released before the queue runs gets none.
int SimServer::Notify(const std::string& item) {
  auto it = registrations_.find(item);
  if (it == registrations_.end()) return 0;
  // The item's name as the announcements carry it: that of its place when the server holds
  // the item (it stays as long as the server), so that the queued notifications need no
  // copy of it each.
  const Place* place = items_.Find(item);
  for (SimDataAccess* access : it->second) {
    if (place != nullptr) {
      access->AnnounceKept(place->first);
    } else {
      access->Announce(item);
    }
  }
  return static_cast<int>(it->second.size());
}

// For callers that already hold the place: no lookup of the item is needed, and its own name
// serves the announcements.
int SimServer::Notify(const Place& item) {
  auto it = registrations_.find(item.first);
  if (it == registrations_.end()) return 0;
  for (SimDataAccess* access : it->second) access->AnnounceKept(item.first);
  return static_cast<int>(it->second.size());
}

// Reaches every living access object in creation order, even those that never registered the item.
int SimServer::NotifyAll(const std::string& item) {
  for (SimDataAccess* access : accesses_) access->Announce(item);
  return static_cast<int>(accesses_.size());
}

// --- language kit, error service, message box, launcher ------------------------------------

Wert SimLanguageKit::CurrentLanguage() {
  // The number is the position in the order the languages were first added, counted from 1: with
  // en, then de, the current language de gives 2. 0 means that the current language is not in the
  // list.
  auto it = std::find(languages_.begin(), languages_.end(), current_);
  if (it == languages_.end()) return Wert::Long(0);
  return Wert::Long(static_cast<std::int32_t>(it - languages_.begin()) + 1);
}

std::string SimLanguageKit::GetText(const std::string& key) {
  // Counted before the fault check, so failing lookups count too.
  ++lookups_;
  faults_.Check(Operation::kLookup, key);
  auto table = tables_.find(current_);
  // A missing table or key yields the key itself, so an untranslated text shows up under its key.
  if (table == tables_.end()) return key;
  auto it = table->second.find(key);
  return it == table->second.end() ? key : it->second;
}

std::string SimLanguageKit::HeadingText(const std::string& key) { return GetText(key); }

// The first language added becomes the current one, without a change event. A second text for the
// same key replaces the first.
void SimLanguageKit::AddText(const std::string& language, const std::string& key,
                             const std::string& text) {
  if (std::find(languages_.begin(), languages_.end(), language) == languages_.end()) {
    languages_.push_back(language);
    if (current_.empty()) current_ = language;
  }
  tables_[language][key] = text;
}

// A language not seen before is added to the list and gets a number, but has no table, so its
// texts come back as their keys. The event is posted even if the language was already current.
void SimLanguageKit::SetLanguage(const std::string& language, SimPump& pump) {
  if (std::find(languages_.begin(), languages_.end(), language) == languages_.end()) {
    languages_.push_back(language);
  }
  current_ = language;
  // The number is fixed here, so two changes before the next round deliver two events, each with
  // its own language. The event refers to this kit, which must still exist when it runs.
  const std::int32_t value = CurrentLanguage().AlsLong();
  pump.Post([this, value] {
    if (on_change) on_change(value);
  });
}

void SimErrorService::ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle,
                                 std::string text, bool neu) {
  faults_.Check(Operation::kErrorService);
  const double whole = nummer;
  // The line shows the number without its fraction, 3.7 as 3, while the entry in `reports` keeps
  // it whole.
  std::string number_text = std::to_string(static_cast<long long>(whole));
  recorder_.Record("report " + number_text + " " + Quoted(beschreibung) + " " + Quoted(quelle) +
                   " " + Quoted(text) + " " + (neu ? "true" : "false"));
  reports.push_back({nummer, beschreibung, quelle, std::move(text), neu});
}

// Keeps the text and returns at once, as if the message had been confirmed; the title is not
// recorded.
void SimMessageBox::Show(const std::string& text, const std::string&) {
  recorder_.Record("msgbox " + Quoted(text));
  texts.push_back(text);
}

ProcessLauncher::Handle SimLauncher::Start(const std::vector<std::string>& argv) {
  std::string line = "launch";
  for (const std::string& arg : argv) line += " " + arg;
  // An empty command line or a program listed in `missing` fails with -1 and appears in neither
  // `started` nor `running_`.
  if (argv.empty() || missing.count(argv.front()) > 0) {
    recorder_.Record(line + " failed");
    return -1;
  }
  recorder_.Record(line);
  started.push_back(argv);
  const Handle h = next_++;
  // The number of Wait calls that will find the process still running: with 2, two calls return
  // false and the third returns true.
  running_[h] = waits;
  return h;
}

// Returns at once whatever the timeout. A handle that is unknown, already ended or -1 counts as
// ended.
bool SimLauncher::Wait(Handle handle, int) {
  auto it = running_.find(handle);
  if (it == running_.end()) return true;
  if (it->second <= 0) {
    running_.erase(it);
    return true;
  }
  --it->second;
  return false;
}

// --- panel and world -----------------------------------------------------------------------

namespace {

// A simulated panel's controls, side by side.
struct SimPanelControls {
  SimLabel ueberschrift;
  SimButton reset{"Reset"};
  SimLabel komm_beschriftung;
  SimLabel komm_text;
  SimShape shape_komm;
  SimLabel fehler_beschriftung;
  SimLabel fehler_text;
  SimButton log_file{"Log file"};
  SimButton level{"Command2"};
  SimTimer timer;
};

}  // namespace

SimPanel::SimPanel() {
  // One block holds all the controls, so keeping a pointer to a single one keeps the whole block
  // alive, even after the panel is gone.
  const auto c = std::make_shared<SimPanelControls>();
  // Each pointer shares the one allocation's count.
  Überschrift = std::shared_ptr<SimLabel>(c, &c->ueberschrift);
  CommandReset = std::shared_ptr<SimButton>(c, &c->reset);
  KommBeschriftung = std::shared_ptr<SimLabel>(c, &c->komm_beschriftung);
  KommText = std::shared_ptr<SimLabel>(c, &c->komm_text);
  ShapeKomm = std::shared_ptr<SimShape>(c, &c->shape_komm);
  FehlerBeschriftung = std::shared_ptr<SimLabel>(c, &c->fehler_beschriftung);
  FehlerText = std::shared_ptr<SimLabel>(c, &c->fehler_text);
  CommandLogFile = std::shared_ptr<SimButton>(c, &c->log_file);
  CommandLevel = std::shared_ptr<SimButton>(c, &c->level);
  Timer = std::shared_ptr<SimTimer>(c, &c->timer);
  // The reset button starts disabled and stays so until it is enabled through the port.
  CommandReset->SetEnabled(false);
}

// The Panel shares the controls, so what is written through it can be read here and the other way
// round.
Panel SimPanel::AsPanel(std::shared_ptr<LanguageSelect> kit) const {
  Panel p;
  p.Überschrift = Überschrift;
  p.CommandReset = CommandReset;
  p.KommBeschriftung = KommBeschriftung;
  p.KommText = KommText;
  p.ShapeKomm = ShapeKomm;
  p.FehlerBeschriftung = FehlerBeschriftung;
  p.FehlerText = FehlerText;
  p.CommandLogFile = CommandLogFile;
  p.CommandLevel = CommandLevel;
  p.Timer = Timer;
  p.VWLanguage = std::move(kit);
  // Captured as it is now: assigning `hoehe` later does not reach a Panel already made.
  p.hoehe = [h = hoehe] { return h; };
  return p;
}

SimWorld::SimWorld(std::filesystem::path component_folder)
    : controller(std::make_shared<SimController>(recorder, faults)),
      server(std::make_shared<SimServer>(recorder, faults, *pump)),
      kit(std::make_shared<SimLanguageKit>(recorder, faults)),
      errors(std::make_shared<SimErrorService>(recorder, faults)),
      message_box(std::make_shared<SimMessageBox>(recorder)),
      launcher(std::make_shared<SimLauncher>(recorder)),
      location(std::make_shared<SimLocation>(std::move(component_folder))) {
  // The factories are process-wide and refer to this world, so only one world should exist at a
  // time: a second would take over, and the end of either clears them for both. The fault check
  // applies when the service is requested.
  MGlobal::SetErrorServiceFactory([this]() -> std::shared_ptr<ErrorMessageService> {
    faults.Check(Operation::kErrorService);
    return errors;
  });
  SetVariableAccessFactory([this]() -> std::shared_ptr<VariableAccess> { return controller; });
}

// The factories go first, since they refer to this object and a later request would reach a
// destroyed world.
SimWorld::~SimWorld() {
  MGlobal::SetErrorServiceFactory(nullptr);
  SetVariableAccessFactory(nullptr);
  // The process keeps the service it created; drop it with the world it belongs to.
  MGlobal::Global().FehlerDienst.reset();
}

// Hands out the world's own objects, not copies, so the world must outlive the use of the
// Platform. The error service and the variables are not in it; they are reached through the
// factories.
Platform SimWorld::MakePlatform() const {
  Platform p;
  p.clock = clock;
  p.pump = pump;
  p.server = server;
  p.message_box = message_box;
  p.launcher = launcher;
  p.location = location;
  p.viewer = viewer;
  return p;
}

}  // namespace quorvel::sim
