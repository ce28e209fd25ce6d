/*
 * Gives the run-time's variables access to PLC registers: it translates between register words and
 * Wert values and sends each variable name to the link of the PLC that holds it. A
 * ModbusVariableAccess groups the symbols by PLC, creates one PlcLink per PLC with variables and
 * owns these links; reads and writes then go by name to a link and an index in it. Every new link
 * is also entered in two process-wide registries of weak pointers under one mutex. Links,
 * LinkHolding, AwaitFirstScans and the event pump find the live links there, without knowing who
 * owns them.
 */
#include "modbus_access.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <utility>

#include "base/fehler.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

const char* TypeName(RegisterType type) { return type == RegisterType::kInt32 ? "int32" : "int16"; }

// Element j of an int32 symbol lies in registers 2j and 2j + 1. The words 1 and 2 give 65538 with
// the high word first and 131073 with the low word first. An int16 register of 0xFFFF reads as -1.
// The span's length is not checked here, so the caller must pass all the symbol's registers.
std::int32_t Element(const Symbol& s, std::span<const std::uint16_t> r, int j) {
  if (s.type == RegisterType::kInt16) return static_cast<std::int16_t>(r[j]);
  const std::uint32_t first = r[2 * j];
  const std::uint32_t second = r[2 * j + 1];
  const std::uint32_t bits =
      s.word_order == WordOrder::kHighFirst ? first << 16 | second : second << 16 | first;
  return static_cast<std::int32_t>(bits);
}

// The inverse of Element, appending one or two registers. For int16 the upper 16 bits are dropped,
// so the value must have passed Convert for the same symbol first.
void Store(const Symbol& s, std::int32_t v, std::vector<std::uint16_t>& out) {
  const auto bits = static_cast<std::uint32_t>(v);
  if (s.type == RegisterType::kInt16) {
    out.push_back(static_cast<std::uint16_t>(bits));
    return;
  }
  const auto high = static_cast<std::uint16_t>(bits >> 16);
  const auto low = static_cast<std::uint16_t>(bits);
  out.push_back(s.word_order == WordOrder::kHighFirst ? high : low);
  out.push_back(s.word_order == WordOrder::kHighFirst ? low : high);
}

std::string Shown(const Wert& w) {
  if (w.IstFeld()) return "an array";
  if (w.typ() == Wert::Typ::Text) return "\"" + w.AlsText() + "\"";
  return w.AlsText();
}

// One value converted to the symbol's type by the run-time's rules, or the failure saying
// which value of which variable does not fit.
std::int32_t Convert(const std::string& name, const Symbol& s, const Wert& w,
                     const std::string& element) {
  try {
    return s.type == RegisterType::kInt16 ? w.AlsInteger() : w.AlsLong();
  } catch (const Fehler& f) {
    // The failure keeps its number, so callers can still tell the cases apart; only the text is
    // replaced. Whatever is not an overflow is worded as "is no number for".
    const std::string why = f.Nummer() == static_cast<double>(kFehlerUeberlauf)
                                ? " does not fit "
                                : " is no number for ";
    throw Fehler(f.Nummer(), name + ": " + element + Shown(w) + why + TypeName(s.type), kSource);
  }
}

}  // namespace

// Whether a count is present, not its size, decides the shape: a symbol with a count of 1 gives an
// array of one element.
Wert DecodeValue(const Symbol& symbol, std::span<const std::uint16_t> registers) {
  const Wert::ElementTyp typ =
      symbol.type == RegisterType::kInt16 ? Wert::ElementTyp::Integer : Wert::ElementTyp::Long;
  if (!symbol.count) {
    const std::int32_t v = Element(symbol, registers, 0);
    return symbol.type == RegisterType::kInt16 ? Wert::Integer(static_cast<std::int16_t>(v))
                                               : Wert::Long(v);
  }
  Wert array = Wert::Feld(typ, *symbol.count);
  for (int j = 0; j < *symbol.count; ++j) {
    const std::int32_t v = Element(symbol, registers, j);
    array.SetzeElement(j, symbol.type == RegisterType::kInt16
                              ? Wert::Integer(static_cast<std::int16_t>(v))
                              : Wert::Long(v));
  }
  return array;
}

// The shape is checked before any conversion, and a value that does not fit raises before anything
// is returned, so the caller gets either all the symbol's registers or none.
std::vector<std::uint16_t> EncodeValue(const std::string& name, const Symbol& symbol,
                                       const Wert& value) {
  std::vector<std::uint16_t> out;
  out.reserve(static_cast<std::size_t>(symbol.Registers()));
  const std::string type = TypeName(symbol.type);
  if (!symbol.count) {
    if (value.IstFeld()) {
      throw Fehler(kFehlerTyp, name + ": an array cannot be written to a single " + type, kSource);
    }
    Store(symbol, Convert(name, symbol, value, ""), out);
    return out;
  }
  const std::string expected = std::to_string(*symbol.count) + " " + type + " elements";
  if (!value.IstFeld()) {
    throw Fehler(kFehlerTyp, name + ": " + expected + " expected, not a single value", kSource);
  }
  // UBound is the last index: an array with an upper bound of 39 has 40 elements.
  const std::int32_t given = value.UBound() + 1;
  if (given != *symbol.count) {
    throw Fehler(kFehlerIndex,
                 name + ": " + expected + " expected, " + std::to_string(given) + " given",
                 kSource);
  }
  for (std::int32_t j = 0; j < given; ++j) {
    Store(symbol, Convert(name, symbol, value.Element(j), "element " + std::to_string(j) + " "),
          out);
  }
  return out;
}

namespace {

// Guards LiveLinks and Holders, which do not lock by themselves: whoever calls them must hold it.
// It is not recursive, so Links and LinkHolding must not be called while it is held.
std::mutex links_mutex;
std::vector<std::weak_ptr<PlcLink>>& LiveLinks() {
  static std::vector<std::weak_ptr<PlcLink>> links;
  return links;
}

// The live link of each variable, for LinkHolding.
std::unordered_map<std::string, std::weak_ptr<PlcLink>>& Holders() {
  static std::unordered_map<std::string, std::weak_ptr<PlcLink>> holders;
  return holders;
}

// Two endpoints with the same host and port are one PLC, whatever the case of the host's letters
// and whatever pipeline depth each names.
std::string Key(const Endpoint& e) {
  std::string key = e.Name();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

class Pump final : public EventPump {
 public:
  explicit Pump(std::function<void(const std::string&)> came_up) : came_up_(std::move(came_up)) {}
  void DoEvents() override {
    // Links hands out a copy and has released the mutex by now, so the callback may itself look up
    // links.
    for (const std::shared_ptr<PlcLink>& link : Links()) {
      if (link->TakeCameUp() && came_up_) came_up_(link->endpoint().Name());
    }
  }

 private:
  std::function<void(const std::string&)> came_up_;
};

}  // namespace

ModbusVariableAccess::ModbusVariableAccess(std::shared_ptr<const SymbolTable> symbols,
                                           const Settings& settings)
    : symbols_(std::move(symbols)) {
  // The variables by PLC, the default PLC first, the others in the order the file names them.
  std::vector<std::pair<Endpoint, std::vector<ScannedVariable>>> plcs;
  std::map<std::string, std::size_t> plc_index;
  // Finds or adds the group of a PLC. The reference points into plcs and is good only until the
  // next call, which may make the vector grow.
  auto of = [&](const Endpoint& e) -> std::vector<ScannedVariable>& {
    const auto [it, added] = plc_index.emplace(Key(e), plcs.size());
    if (added) plcs.push_back({e, {}});
    // The pipeline's depth: the smallest any address of the PLC names.
    int& depth = plcs[it->second].first.pipeline;
    // A depth of 0 means the address names none and never lowers the result: 16, then 0, then 8
    // gives 8.
    if (e.pipeline > 0 && (depth == 0 || e.pipeline < depth)) depth = e.pipeline;
    return plcs[it->second].second;
  };
  // Called only for its effect: it puts the default PLC at index 0. If no variable falls to it,
  // the loop below skips it.
  of(settings.endpoint);
  const std::set<std::string> wanted(settings.variables.begin(), settings.variables.end());
  for (const auto& [name, symbol] : symbols_->symbols()) {
    // With no variables named in the settings, every symbol of the file is taken.
    if (!wanted.empty() && wanted.count(name) == 0) continue;
    of(symbol.plc.value_or(settings.endpoint)).push_back({name, symbol});
  }
  std::lock_guard<std::mutex> lock(links_mutex);
  // Ended links are dropped here, whenever an access is built, so the registries do not grow with
  // each access that comes and goes.
  std::erase_if(LiveLinks(), [](const auto& link) { return link.expired(); });
  std::erase_if(Holders(), [](const auto& entry) { return entry.second.expired(); });
  for (auto& [endpoint, variables] : plcs) {
    if (variables.empty()) continue;
    auto link = std::make_shared<PlcLink>(
        LinkOptions{endpoint, settings.timeouts, settings.scan, settings.wake, endpoint.pipeline},
        std::move(variables));
    for (const std::string& name : link->Names()) {
      // The raw pointer stays valid because links_ owns the link for as long as this object lives.
      by_name_[name] = {link.get(), link->IndexOf(name)};
      // The status views ask for the link of a station's variable once a second each.
      std::weak_ptr<PlcLink>& holder = Holders()[name];
      // The first live link to hold a name keeps it; a later access to the same variable takes
      // over only once that link has ended.
      if (holder.expired()) holder = link;
    }
    LiveLinks().push_back(link);
    links_.push_back(std::move(link));
  }
}

ModbusVariableAccess::~ModbusVariableAccess() = default;

PlcLink* ModbusVariableAccess::LinkOf(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.first;
}

namespace {

// Tells apart a name the file has but the settings left out from a name the file lacks.
[[noreturn]] void NotInFile(const std::string& name, const SymbolTable& symbols) {
  throw Fehler(kFehlerUngueltigerAufruf,
               CutDescription(name + (symbols.Find(name) != nullptr
                                          ? " is not among the stations' variables scanned"
                                          : " is not in the symbol file " + symbols.origin())),
               kSource);
}

}  // namespace

Wert ModbusVariableAccess::ReadVariable(const std::string& name) {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) NotInFile(name, *symbols_);
  return it->second.first->ReadAt(it->second.second);
}

Wert ModbusVariableAccess::WriteVariable(const std::string& name, const Wert& value) {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) NotInFile(name, *symbols_);
  it->second.first->WriteAt(it->second.second, value);
  return Wert::Flag(true);
}

bool ModbusVariableAccess::AwaitScan(std::chrono::steady_clock::time_point deadline) const {
  bool all = true;
  // The call stands before the && so that each link is waited for, even after another has failed.
  // All share the one deadline, and without links the result is true.
  for (const auto& link : links_) all = link->AwaitScan(deadline) && all;
  return all;
}

std::string PlcOf(const SymbolTable& symbols, const Endpoint& fallback, const std::string& name) {
  const Symbol* s = symbols.Find(name);
  // A name the table lacks is answered with the fallback too, not with a failure.
  return s != nullptr && s->plc ? s->plc->Name() : fallback.Name();
}

// The strong pointers returned keep their links alive until the caller drops them, so a link whose
// owner has gone meanwhile ends in the caller's thread.
std::vector<std::shared_ptr<PlcLink>> Links() {
  std::lock_guard<std::mutex> lock(links_mutex);
  std::vector<std::shared_ptr<PlcLink>> out;
  for (const auto& weak : LiveLinks()) {
    if (std::shared_ptr<PlcLink> link = weak.lock()) out.push_back(std::move(link));
  }
  return out;
}

std::shared_ptr<PlcLink> LinkHolding(const std::string& name) {
  {
    // The lock ends with this block, because Links below takes the same mutex.
    std::lock_guard<std::mutex> lock(links_mutex);
    const auto it = Holders().find(name);
    if (it == Holders().end()) return nullptr;
    if (std::shared_ptr<PlcLink> link = it->second.lock()) return link;
  }
  // The variable's first link has ended: another live one may hold it.
  for (std::shared_ptr<PlcLink>& link : Links()) {
    if (link->Holds(name)) return std::move(link);
  }
  return nullptr;
}

bool AwaitFirstScans(std::chrono::steady_clock::time_point deadline) {
  bool all = true;
  for (const std::shared_ptr<PlcLink>& link : Links()) {
    // The state decides, not what AwaitScan returns, so an early return only starts another wait.
    // Once the deadline has passed, the remaining links are no longer waited for, but their state
    // still counts in the result.
    while (!link->State().tried && std::chrono::steady_clock::now() < deadline) {
      link->AwaitScan(deadline);
    }
    all = all && link->State().tried;
  }
  return all;
}

std::shared_ptr<EventPump> LinkPump(std::function<void(const std::string& plc)> came_up) {
  return std::make_shared<Pump>(std::move(came_up));
}

VariableAccessFactory MakeVariableAccessFactory(Settings settings) {
  return [settings = std::move(settings)]() -> std::shared_ptr<VariableAccess> {
    // The symbol file is loaded at each call of the factory, not when the factory is made: a
    // changed file takes effect with the next access, and a failure to load it reaches whoever
    // asks for that access.
    auto symbols = std::make_shared<const SymbolTable>(SymbolTable::Load(settings.symbols));
    return std::make_shared<ModbusVariableAccess>(std::move(symbols), settings);
  };
}

}  // namespace quorvel::modbus
