// The simulated outside world: server, controller, language kit, error service, clock,
// event pump and widgets, all in memory, every call recorded in order.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/wert.h"
#include "display/language.h"
#include "exchange/server.h"
#include "exchange/variables.h"
#include "model/component_location.h"
#include "model/platform.h"
#include "model/process_launcher.h"
#include "model/widgets.h"
#include "settings/error_service.h"
#include "settings/message_box.h"

namespace quorvel::sim {

// Every effect the outside world sees, one line each, in the order it happens. The line
// formats are those of quorvel-sim's output ("var-write NAME VALUE", "server RegisterItem X",
// "report 1 \"...\" ...", "msgbox \"...\"", "launch ARG..."). `echo`, when set, sees each line
// as it is recorded.
class Recorder {
 public:
  void Record(std::string line);
  const std::vector<std::string>& Lines() const { return lines_; }
  // Whether a line recorded now reaches anyone (kept, or an echo): the world builds a call's
  // line only then, for a long run that reads none would format every record it moves.
  bool Listening() const { return keep_lines || echo != nullptr; }
  void Clear() { lines_.clear(); }
  std::function<void(const std::string&)> echo;
  // Off: no line is kept (echo still sees each), for a long run that reads none. With many
  // stations their lines of a second are some megabytes, churning the heap.
  bool keep_lines = true;

 private:
  std::vector<std::string> lines_;
};

// The operations of the simulated world that a fault switch makes fail.
enum class Operation {
  kCreateHandle,
  kCreateStatus,
  kStart,
  kCreateAccess,
  kOpen,
  kRegister,
  kUnregister,
  kReadItem,
  kWriteItem,
  kErrorStatus,
  kReadVar,
  kWriteVar,
  kLookup,
  kErrorService,
};

// The operation's name in quorvel-sim's scripts and in its failure: "create-handle",
// "create-status", "start", "create-access", "open", "register", "unregister", "read-item",
// "write-item", "error-status", "read-var", "write-var", "lookup", "error-service".
const char* OperationName(Operation op);
// The operation a name stands for; nothing for a name that is none of them.
std::optional<Operation> OperationNamed(std::string_view name);

// Fault switches. A switch holds for one name (item, variable, instance or key) or for all
// (empty name), until healed or, for `once`, for the next matching call only. A failing
// operation raises Fehler(1, OperationName(op) + " failed", "quorvel-sim").
class Faults {
 public:
  void Fail(Operation op, const std::string& name = "", bool once = false);
  void Heal(Operation op, const std::string& name = "");
  // Ends every switch of `op` for `name`: its own are healed, and those for all names set so
  // far no longer hold for it. A later Fail holds again.
  void Allow(Operation op, const std::string& name);
  // Raises when a switch matches (and uses up a `once` switch).
  void Check(Operation op, const std::string& name = "");

 private:
  struct Toggle {
    Operation op;
    std::string name;
    bool once;
    std::set<std::string> except;  // names a switch for all no longer holds for
  };
  std::vector<Toggle> toggles_;
};

class ManualClock : public Clock {
 public:
  // Starts at 2024-03-05 07:04:09.
  ManualClock();
  double Now() override { return now_; }
  void Set(double ole) { now_ = ole; }
  void AdvanceSeconds(double s);

 private:
  double now_;
};

// An event queue that DoEvents drains once: the events waiting at the call run, events
// posted while they run wait for the next turn. `on_turn` runs at the start of every turn,
// before the events, with the turn's number (1, 2, ...).
class SimPump : public EventPump {
 public:
  void DoEvents() override;
  void Post(std::function<void()> event);
  // The host's message loop: runs events until the queue is empty (at most `limit` rounds).
  void RunPending(int limit = 1000);
  int Turns() const { return turns_; }
  bool Empty() const { return queue_.empty(); }
  std::function<void(int turn)> on_turn;
  // Runs when an event comes to an empty queue, before the event is queued: a host that
  // drains the queue on its own clock need only wake then.
  std::function<void()> on_post;
  // Whether the run is ending: a round then ends after the event under way, and the events
  // it has not run wait, in their order, before those posted since. With many stations a
  // round runs many stations' handlers, and a host ending its run must not wait for them all.
  std::function<bool()> ending;

 private:
  void RunWaiting();  // one round: the events waiting at the call

  std::deque<std::function<void()>> queue_;
  int turns_ = 0;
};

// Values by name, each at a place of its own that stays where it is (no name ever leaves).
// Hashed: the names of many designations share long heads, and a tree compares them a dozen
// times a look-up. The places are held by a map; names are looked up in an index beside it,
// one array of hash and place probed in order from the hash's slot: with many stations every
// tick looks up some names, and the map's look-up waits for its bucket, the node before and
// the node, each somewhere else in memory, where a slot of the index holds hash and place.
template <class Value>
class NamedPlaces {
 public:
  using Place = std::pair<const std::string, Value>;
  // The place of `name`, or none.
  Place* Find(const std::string& name) const {
    if (index_.empty()) return nullptr;
    const std::size_t hash = std::hash<std::string>{}(name);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = index_[i];
      if (slot.place == nullptr) return nullptr;
      if (slot.hash == hash && slot.place->first == name) return slot.place;
    }
  }
  // The place of `name`, made (its value as default-made) when unknown.
  Place& Made(const std::string& name) {
    if (Place* place = Find(name)) return *place;
    Place& place = *places_.try_emplace(name).first;
    Index(std::hash<std::string>{}(name), &place);
    return place;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    Place* place = nullptr;  // none: the slot is free
  };
  // Puts `place` into the index under `hash`, growing the index first to keep it at most half
  // full (a power of two long).
  void Index(std::size_t hash, Place* place) {
    if (2 * places_.size() > index_.size()) {
      std::vector<Slot> old = std::move(index_);
      std::size_t size = 64;
      while (size < 2 * places_.size()) size *= 2;
      index_.assign(size, Slot{});
      for (const Slot& s : old) {
        if (s.place != nullptr) Put(s.hash, s.place);
      }
    }
    Put(hash, place);
  }
  void Put(std::size_t hash, Place* place) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i].place != nullptr) i = (i + 1) & mask;
    index_[i] = {hash, place};
  }
  std::unordered_map<std::string, Value> places_;
  std::vector<Slot> index_;
};

// The simulated controller: named variables holding scalars or arrays. An unknown variable
// reads as empty.
class SimController : public VariableAccess {
 public:
  SimController(Recorder& recorder, Faults& faults) : recorder_(recorder), faults_(faults) {}
  Wert ReadVariable(const std::string& name) override;  // records "var-read NAME"
  Wert WriteVariable(const std::string& name, const Wert& value) override;  // "var-write ..."
  void Set(const std::string& name, const Wert& value);
  Wert Get(const std::string& name) const;
  // Counts the changes of the variable's value (0 for one never set): a reader that looks
  // every second need only read again when it has moved.
  std::uint64_t Changes(const std::string& name) const;

  // A variable's value and its count of changes.
  struct Variable {
    Wert value;
    std::uint64_t changes = 0;
  };
  // The variable of `name` with its name, made unset (empty, no changes) when unknown. The
  // place holds for the controller's life: a caller that looks at the variable every second
  // keeps it and need not look the name up each time.
  using Place = std::pair<const std::string, Variable>;
  Place& PlaceOf(const std::string& name);
  // Set and Changes for a variable's place.
  void Set(Place& place, const Wert& value);
  static std::uint64_t Changes(const Place& place) { return place.second.changes; }

 private:
  void Store(const std::string& name, const Wert& value);
  static void Store(Variable& v, const Wert& value);

  Recorder& recorder_;
  Faults& faults_;
  NamedPlaces<Variable> vars_;
};

class SimDataAccess;

// The simulated communication server: items, per-instance error status, registrations.
class SimServer : public CommServer {
 public:
  SimServer(Recorder& recorder, Faults& faults, SimPump& pump)
      : recorder_(recorder), faults_(faults), pump_(pump) {}
  std::shared_ptr<ServerHandle> CreateServerHandle() override;
  std::shared_ptr<StatusAccess> CreateStatusAccess() override;
  std::shared_ptr<DataAccess> CreateDataAccess() override;

  void SetItem(const std::string& name, const Wert& value);
  Wert Item(const std::string& name) const;  // empty when unknown
  // Counts the changes of the item's value (0 for one never set), as SimController::Changes.
  std::uint64_t ItemChanges(const std::string& name) const;
  // An item's value and its count of changes.
  struct Entry {
    Wert value;
    std::uint64_t changes = 0;
  };
  // The item of `name` with its name, made unset when unknown; the place holds for the
  // server's life, as SimController::PlaceOf.
  using Place = std::pair<const std::string, Entry>;
  Place& PlaceOf(const std::string& name);
  // SetItem and ItemChanges for an item's place.
  void SetItem(Place& place, const Wert& value);
  static std::uint64_t ItemChanges(const Place& place) { return place.second.changes; }
  // The error status "ErrorStatus" returns for an instance (default Integer 1).
  void SetErrorStatus(const std::string& instance, Wert status);
  // Raises Notify with `item` on every live data-access object that has it registered (any
  // case), each queued to the pump. Returns how many were queued.
  int Notify(const std::string& item);
  // The same for an item the server holds, by its place: its name is not looked up again
  // (a driver that offers a record every few seconds to each of many stations keeps them).
  int Notify(const Place& item);
  // Raises Notify with `item` on the live data-access objects whether registered or not.
  int NotifyAll(const std::string& item);
  // Live data-access objects (not yet released), in the order they were created.
  std::vector<SimDataAccess*> Accesses() const { return {accesses_.begin(), accesses_.end()}; }

 private:
  friend class SimDataAccess;
  friend class SimStatusAccess;
  Recorder& recorder_;
  Faults& faults_;
  SimPump& pump_;
  void Store(const std::string& name, const Wert& value);
  static void Store(Entry& e, const Wert& value);
  NamedPlaces<Entry> items_;
  std::map<std::string, Wert> status_;
  // A list: an object released takes itself off in one step (its place it keeps), where a
  // vector would be searched and moved, for each of many stations at the teardown.
  std::list<SimDataAccess*> accesses_;
  // Hash and comparison of item names blind to the case of ASCII letters, as GrossAscii
  // sees them: an offer finds its list by the item's name as given, without a copy in
  // capitals each time.
  struct CaseBlindHash {
    std::size_t operator()(const std::string& name) const noexcept;
  };
  struct CaseBlindEqual {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
  };
  // The live data-access objects by item (in capitals) they registered, each list in the
  // order the objects were created: an offer finds its stations without asking every one.
  std::unordered_map<std::string, std::vector<SimDataAccess*>, CaseBlindHash, CaseBlindEqual>
      registrations_;
  std::uint64_t next_number_ = 0;  // the creation number of the next data-access object
};

// The language kit: tables key -> text per language; the first language named is current.
class SimLanguageKit : public LanguageSelect {
 public:
  SimLanguageKit(Recorder& recorder, Faults& faults) : recorder_(recorder), faults_(faults) {}
  Wert CurrentLanguage() override;  // Long: 1 for the first language named, ...; 0 if none
  std::string GetText(const std::string& key) override;      // the key itself when unknown
  std::string HeadingText(const std::string& key) override;  // same
  void AddText(const std::string& language, const std::string& key, const std::string& text);
  // Switches the language and queues the language change to the pump, handed to `on_change`.
  void SetLanguage(const std::string& language, SimPump& pump);
  std::function<void(std::int32_t)> on_change;
  int Lookups() const { return lookups_; }  // GetText and HeadingText calls

 private:
  Recorder& recorder_;
  Faults& faults_;
  std::vector<std::string> languages_;
  std::string current_;
  std::map<std::string, std::map<std::string, std::string>> tables_;
  int lookups_ = 0;
};

// Records every "ErrMessage" as `report NUMBER "DESCRIPTION" "SOURCE" "TEXT" NEU`.
class SimErrorService : public ErrorMessageService {
 public:
  struct Report {
    double nummer;
    std::string beschreibung, quelle, text;
    bool neu;
  };
  SimErrorService(Recorder& recorder, Faults& faults) : recorder_(recorder), faults_(faults) {}
  void ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle, std::string text,
                  bool neu) override;
  std::vector<Report> reports;

 private:
  Recorder& recorder_;
  Faults& faults_;
};

class SimMessageBox : public MessageBox {
 public:
  explicit SimMessageBox(Recorder& recorder) : recorder_(recorder) {}
  void Show(const std::string& text, const std::string& title) override;  // msgbox "TEXT"
  std::vector<std::string> texts;

 private:
  Recorder& recorder_;
};

// Records "launch ARG..." and lets the viewer "run" for `waits` waits of the caller (default
// 0: ended at the first wait). A program name in `missing` cannot be started.
class SimLauncher : public ProcessLauncher {
 public:
  explicit SimLauncher(Recorder& recorder) : recorder_(recorder) {}
  Handle Start(const std::vector<std::string>& argv) override;
  bool Wait(Handle handle, int ms) override;
  int waits = 0;
  std::set<std::string> missing;
  std::vector<std::vector<std::string>> started;

 private:
  Recorder& recorder_;
  std::map<Handle, int> running_;
  Handle next_ = 1;
};

class SimButton : public PushButton {
 public:
  explicit SimButton(std::string caption) : caption_(std::move(caption)) {}
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& c) override { caption_ = c; }
  Farbe BackColor() const override { return colour_; }
  void SetBackColor(Farbe f) override { colour_ = f; }
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool e) override { enabled_ = e; }

 private:
  std::string caption_;
  Farbe colour_ = kHellgrau;
  bool enabled_ = true;
};

class SimShape : public Shape {
 public:
  Farbe FillColor() const override { return colour_; }
  void SetFillColor(Farbe f) override {
    colour_ = f;
    ++writes;
  }
  int writes = 0;

 private:
  Farbe colour_ = kSchwarz;
};

class SimLabel : public Label {
 public:
  std::string TextOff() const override { return text_; }
  void SetTextOff(const std::string& t) override {
    text_ = t;
    ++writes;
  }
  void SetText(const std::string& t) override {
    text_ = t;
    ++writes;
  }
  int writes = 0;

 private:
  std::string text_;
};

class SimTimer : public CycleTimer {
 public:
  std::int32_t Interval() const override { return interval_; }
  void SetInterval(std::int32_t ms) override { interval_ = ms; }
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool e) override { enabled_ = e; }

 private:
  std::int32_t interval_ = 1000;
  bool enabled_ = false;
};

class SimLocation : public ComponentLocation {
 public:
  explicit SimLocation(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path Folder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The simulated panel of one control, with the design's initial settings. Its controls are
// made in one allocation, which lives as long as any of them is held: with many stations ten
// allocations of their own, each with its count, would cost every station some 400 bytes.
struct SimPanel {
  std::shared_ptr<SimLabel> Überschrift;
  std::shared_ptr<SimButton> CommandReset;
  std::shared_ptr<SimLabel> KommBeschriftung;
  std::shared_ptr<SimLabel> KommText;
  std::shared_ptr<SimShape> ShapeKomm;
  std::shared_ptr<SimLabel> FehlerBeschriftung;
  std::shared_ptr<SimLabel> FehlerText;
  std::shared_ptr<SimButton> CommandLogFile;
  std::shared_ptr<SimButton> CommandLevel;
  std::shared_ptr<SimTimer> Timer;
  double hoehe = 1140;

  SimPanel();  // CommandReset disabled
  // The control's view of it, with `kit` as VWLanguage.
  Panel AsPanel(std::shared_ptr<LanguageSelect> kit) const;
};

// One simulated world: what a test or quorvel-sim needs to run controls without a machine.
// It registers its error service and controller as the process's (the factories of
// MGlobal and of the variable access).
class SimWorld {
 public:
  explicit SimWorld(std::filesystem::path component_folder);
  ~SimWorld();

  Recorder recorder;
  Faults faults;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SimPump> pump = std::make_shared<SimPump>();
  std::shared_ptr<SimController> controller;
  std::shared_ptr<SimServer> server;
  std::shared_ptr<SimLanguageKit> kit;
  std::shared_ptr<SimErrorService> errors;  // the service the factory hands out
  std::shared_ptr<SimMessageBox> message_box;
  std::shared_ptr<SimLauncher> launcher;
  std::shared_ptr<SimLocation> location;
  std::vector<std::string> viewer = {"viewer"};

  Platform MakePlatform() const;
};

// Text form of values, as quorvel-sim reads and prints them: empty, i16:5, i32:65543,
// f64:1.5, str:"text", bool:true, i16[N]:v0,v1,... (unlisted elements 0), i32[N]:, f64[N]:,
// var[N]:i16:1,i32:7,... . Arrays print all N elements.
std::string FormatWert(const Wert& w);
// Arrays in a value's text nest at most this deep: var[1]:var[1]:i16:5 nests two. The
// limit keeps a hostile text from exhausting the reader's stack.
inline constexpr int kMaxWertDepth = 32;
// Raises Fehler(13) with a message naming what is wrong for a malformed text, also for
// arrays nested deeper than kMaxWertDepth.
Wert ParseWert(const std::string& text);

}  // namespace quorvel::sim
