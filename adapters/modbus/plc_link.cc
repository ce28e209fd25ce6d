#include "plc_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include "base/fehler.h"
#include "modbus_access.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

// The most registers one read request carries, and one write request (the protocol's limits).
constexpr int kReadLimit = 125;
constexpr int kWriteLimit = 123;
// How long the end waits for the writes still on their way before it cuts the link off.
constexpr auto kEndGrace = std::chrono::seconds(1);

// The exception "server device busy", which a PLC or gateway that serves one request at a
// time gives a request that comes while it answers another.
constexpr int kServerBusy = 6;

std::string Range(int unit, int first, int last) {
  return "unit " + std::to_string(unit) + ", " +
         (first == last ? "register " + std::to_string(first)
                        : "registers " + std::to_string(first) + "-" + std::to_string(last));
}

}  // namespace

std::vector<Block> PlanBlocks(const std::vector<ScannedVariable>& variables) {
  std::vector<std::size_t> order(variables.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Symbol& x = variables[a].symbol;
    const Symbol& y = variables[b].symbol;
    return std::tie(x.unit, x.address) < std::tie(y.unit, y.address);
  });
  std::vector<Block> blocks;
  std::size_t k = 0;
  int done = 0;  // registers of variable order[k] already placed
  while (k < order.size()) {
    const std::size_t v = order[k];
    const Symbol& s = variables[v].symbol;
    const int from = s.address + done;
    const int end = s.address + s.Registers();
    const int element = s.RegistersPerElement();
    const bool fits = !blocks.empty() && blocks.back().unit == s.unit &&
                      from + element <= blocks.back().address + kReadLimit;
    if (!fits) blocks.push_back(Block{s.unit, from, 0, {}});
    Block& b = blocks.back();
    const int room = b.address + kReadLimit - from;
    const int take = std::min(end - from, room / element * element);
    b.count = from + take - b.address;
    if (b.variables.empty() || b.variables.back() != v) b.variables.push_back(v);
    done += take;
    if (s.address + done >= end) {
      ++k;
      done = 0;
    }
  }
  return blocks;
}

std::vector<WriteBlock> PlanWrites(const std::vector<ScannedVariable>& variables,
                                   const std::vector<HandedWrite>& writes) {
  std::vector<WriteBlock> blocks;
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Symbol& s = variables[writes[w].variable].symbol;
    const std::vector<std::uint16_t>& registers = writes[w].registers;
    const int element = s.RegistersPerElement();
    const int n = static_cast<int>(registers.size());
    int done = 0;
    while (done < n) {
      const int from = s.address + done;
      const bool joins =
          !blocks.empty() && blocks.back().unit == s.unit &&
          blocks.back().address + static_cast<int>(blocks.back().values.size()) == from &&
          static_cast<int>(blocks.back().values.size()) + element <= kWriteLimit;
      if (!joins) blocks.push_back(WriteBlock{s.unit, from, {}, {}});
      WriteBlock& b = blocks.back();
      const int room = kWriteLimit - static_cast<int>(b.values.size());
      const int take = std::min(n - done, room / element * element);
      b.values.insert(b.values.end(), registers.begin() + done, registers.begin() + done + take);
      if (b.writes.empty() || b.writes.back() != w) b.writes.push_back(w);
      done += take;
    }
  }
  return blocks;
}

PlcLink::PlcLink(LinkOptions options, std::vector<ScannedVariable> variables)
    : options_(std::move(options)),
      variables_(std::move(variables)),
      plan_(PlanBlocks(variables_)),
      connection_(options_.endpoint),
      scratch_(variables_.size()),
      table_(variables_.size()) {
  for (std::size_t i = 0; i < variables_.size(); ++i) index_[variables_[i].name] = i;
  Layout();
  state_.plc = options_.endpoint.Name();
  tried_pipeline_ =
      options_.pipeline == 0 ? kTriedPipeline : std::clamp(options_.pipeline, 1, kLongestPipeline);
  pipeline_ = tried_pipeline_;
  settled_ = pipeline_ == 1;
  state_.pipeline = pipeline_;
  connection_.SetSocketObserver([this](int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = socket;
  });
  thread_ = std::thread([this] { Run(); });
}

PlcLink::~PlcLink() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  if (!changed_.wait_for(lock, kEndGrace, [&] { return ended_; }) && socket_ >= 0) {
    ::shutdown(socket_, SHUT_RDWR);
  }
  lock.unlock();
  thread_.join();
  // The connection closes after the lock is gone: it tells nobody any more.
  connection_.SetSocketObserver(nullptr);
}

std::string PlcLink::What(const ScannedVariable& v, const char* verb) const {
  const Symbol& s = v.symbol;
  return std::string(verb) + " " + v.name + " (" +
         Range(s.unit, s.address, s.address + s.Registers() - 1) + ")";
}

void PlcLink::Refuse(const std::string& text) const {
  throw Fehler(kControllerFailure, CutDescription(text), kSource);
}

std::vector<std::string> PlcLink::Names() const {
  std::vector<std::string> names;
  names.reserve(variables_.size());
  for (const ScannedVariable& v : variables_) names.push_back(v.name);
  return names;
}

Wert PlcLink::ReadAt(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_.up) {
    Refuse(
        "PLC " + state_.plc + ": " + What(variables_[i], "reading") +
        (state_.tried ? ": the PLC is down: " + cause_ : ": not read yet, the link is being made"));
  }
  Slot& slot = table_[i];
  if (!slot.write_error.empty()) Refuse(std::exchange(slot.write_error, std::string()));
  if (!slot.error.empty()) Refuse(slot.error);
  return DecodeValue(
      variables_[i].symbol,
      std::span<const std::uint16_t>(table_registers_)
          .subspan(offset_[i], static_cast<std::size_t>(variables_[i].symbol.Registers())));
}

void PlcLink::WriteAt(std::size_t i, const Wert& value) {
  std::vector<std::uint16_t> registers =
      EncodeValue(variables_[i].name, variables_[i].symbol, value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.tried && !state_.up) {
      Refuse("PLC " + state_.plc + ": " + What(variables_[i], "writing") +
             ": the PLC is down: " + cause_);
    }
    Slot& slot = table_[i];
    if (!slot.write_error.empty()) Refuse(std::exchange(slot.write_error, std::string()));
    const auto queued = std::find_if(writes_.begin(), writes_.end(),
                                     [&](const PendingWrite& w) { return w.variable == i; });
    if (queued != writes_.end()) {
      queued->registers = std::move(registers);
    } else {
      writes_.push_back({i, std::move(registers)});
    }
  }
  changed_.notify_all();
}

LinkState PlcLink::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::size_t PlcLink::PlannedRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.size();
}

bool PlcLink::AwaitScan(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = scans_started_ + 1;
  return changed_.wait_until(lock, deadline, [&] { return scans_ended_ >= target; });
}

bool PlcLink::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool PlcLink::TakeCameUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(came_up_, false);
}

void PlcLink::Run() {
  auto next = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait_until(lock, next,
                        [&] { return stopping_ || !writes_.empty() || Clock::now() >= next; });
    // Writes go out first, as soon as they are handed over, and before the thread ends.
    if (!writes_.empty()) {
      std::vector<PendingWrite> writes;
      writes.swap(writes_);
      lock.unlock();
      Carry(std::move(writes));
      lock.lock();
      continue;
    }
    if (stopping_) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    if (Clock::now() < next) continue;
    const auto start = Clock::now();
    ++scans_started_;
    lock.unlock();
    Scan();
    lock.lock();
    ++scans_ended_;
    changed_.notify_all();
    next = start + options_.period;
  }
}

std::string PlcLink::BlockWhat(const Block& block) const {
  const ScannedVariable& first = variables_[block.variables.front()];
  const bool whole = block.variables.size() == 1 && block.address == first.symbol.address &&
                     block.count == first.symbol.Registers();
  const std::string range = Range(block.unit, block.address, block.address + block.count - 1);
  return whole                         ? What(first, "reading")
         : block.variables.size() == 1 ? "reading " + first.name + " (" + range + ")"
                                       : "scanning " + range;
}

bool PlcLink::Scan() {
  const auto start = Clock::now();
  for (Slot& s : scratch_) s.error.clear();
  std::uint64_t requests = 0;
  std::string refused;
  // The blocks of this pass, by their index in the plan: all of them, then the pieces of
  // those refused.
  std::vector<std::size_t>& pass = pass_;
  pass.resize(plan_.size());
  std::iota(pass.begin(), pass.end(), std::size_t{0});
  std::vector<Connection::ReadRequest>& reads = reads_;
  bool fell_back = false;  // this scan went on one request at a time after a pipelined try
  while (!pass.empty()) {
    reads.clear();
    for (const std::size_t b : pass) {
      const Block& block = plan_[b];
      reads.push_back({block.unit, block.address,
                       std::span(scratch_registers_)
                           .subspan(block_at_[b], static_cast<std::size_t>(block.count))});
    }
    std::vector<std::size_t> split;  // refused blocks of several variables
    std::string what;                // of the request the connection last named
    bool busy = false;               // a request of a pipelined try was refused as busy
    try {
      connection_.ReadEach(
          reads, pipeline_, options_.timeouts,
          [&](std::size_t i) { return what = BlockWhat(plan_[pass[i]]); },
          [&](std::size_t i, const std::string& refusal) {
            if (refusal.empty()) return;  // the registers are in place
            if (pipeline_ > 1 && !settled_ && connection_.Exception() == kServerBusy) {
              busy = true;
            }
            const Block& block = plan_[pass[i]];
            if (block.variables.size() == 1) {
              scratch_[block.variables.front()].error = refusal;
              refused = refusal;
            } else {
              split.push_back(pass[i]);
            }
          });
    } catch (const Fehler& f) {
      // A time-out, a broken connection or one that cannot be made. A PLC that fails while
      // several requests wait for their answers, before its depth is settled, and has shown
      // that it is there (it answered some, closed the connection on them or answered them
      // out of order), is taken not to take that many: the scan starts again at once, less
      // deep (kFallbackPipeline, then one request at a time).
      const bool several = pipeline_ > 1 && !settled_ && connection_.Unanswered() > 1;
      const bool there = connection_.Answered() > 0 || !connection_.TimedOut();
      if (several && there && !Stopping()) {
        FallBack(false, fell_back, refused, requests);
        continue;
      }
      // The PLC is down. One that answered none of several requests may be silent, or may
      // drop every segment of several requests: the next scan asks it one at a time. One
      // that fails one request at a time as well says nothing of its depth: the next scan
      // tries that again.
      if (!settled_) {
        pipeline_ = several ? 1 : tried_pipeline_;
        std::lock_guard<std::mutex> lock(mutex_);
        state_.pipeline = pipeline_;
      }
      GoDown(f.Beschreibung(), what);
      return false;
    }
    if (busy && !Stopping()) {
      // The PLC answered requests of the try "busy": it serves one at a time. The scan
      // starts again at once, one request at a time, as after a failed try.
      FallBack(true, fell_back, refused, requests);
      continue;
    }
    requests += reads.size();
    if (reads.size() > 1 || fell_back) {
      settled_ = true;  // the depth in use went through
      if (pipeline_ > 1) pipelined_ = true;
    }
    pass.clear();
    if (split.empty()) break;

    // The PLC refused a request of several variables (or of the gaps between them): those
    // are read variable by variable from now on, at once, so that the refusal names its
    // variable and the others read on.
    std::sort(split.begin(), split.end());
    std::vector<Block> plan;
    for (std::size_t b = 0; b < plan_.size(); ++b) {
      if (!std::binary_search(split.begin(), split.end(), b)) {
        plan.push_back(std::move(plan_[b]));
        continue;
      }
      const Block& refused_block = plan_[b];
      for (const std::size_t v : refused_block.variables) {
        const Symbol& s = variables_[v].symbol;
        const int from = std::max(s.address, refused_block.address);
        const int to =
            std::min(s.address + s.Registers(), refused_block.address + refused_block.count);
        pass.push_back(plan.size());
        plan.push_back(Block{refused_block.unit, from, to - from, {v}});
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = std::move(plan);
    Layout();
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bool came_up = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    table_registers_.swap(scratch_registers_);
    for (std::size_t v = 0; v < table_.size(); ++v) table_[v].error = scratch_[v].error;
    // The swap left last scan's registers in the scratch; the next scan overwrites every
    // one it reads.
    came_up = !state_.up;
    if (came_up) {
      state_.since = std::chrono::system_clock::now();
      ++state_.ups;
      came_up_ = true;
    }
    state_.up = true;
    state_.tried = true;
    if (!refused.empty()) state_.last_error = refused;
    ++state_.scans;
    state_.requests = requests;
    ScanHistogram& h = state_.scan_seconds;
    const auto bucket =
        std::lower_bound(ScanHistogram::kBounds.begin(), ScanHistogram::kBounds.end(), seconds) -
        ScanHistogram::kBounds.begin();
    ++h.counts[static_cast<std::size_t>(bucket)];
    h.sum += seconds;
    ++h.count;
  }
  if (came_up && options_.wake) options_.wake();
  return true;
}

void PlcLink::FallBack(bool one_at_a_time, bool& fell_back, std::string& refused,
                       std::uint64_t& requests) {
  const std::size_t window = std::min(static_cast<std::size_t>(pipeline_), plan_.size());
  pipeline_ = !one_at_a_time && window > static_cast<std::size_t>(kFallbackPipeline)
                  ? kFallbackPipeline
                  : 1;
  fell_back = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.pipeline = pipeline_;
  }
  for (Slot& s : scratch_) s.error.clear();
  refused.clear();
  requests = 0;
  pass_.resize(plan_.size());
  std::iota(pass_.begin(), pass_.end(), std::size_t{0});
}

void PlcLink::Layout() {
  constexpr std::size_t kUnplaced = static_cast<std::size_t>(-1);
  std::vector<std::size_t> at(plan_.size());
  std::vector<std::size_t> offset(variables_.size(), kUnplaced);
  std::size_t size = 0;
  for (std::size_t b = 0; b < plan_.size(); ++b) {
    const Block& block = plan_[b];
    at[b] = size;
    for (const std::size_t v : block.variables) {
      const Symbol& s = variables_[v].symbol;
      const int from = std::max(s.address, block.address);
      if (offset[v] == kUnplaced) {
        offset[v] = size + static_cast<std::size_t>(from - block.address) -
                    static_cast<std::size_t>(from - s.address);
      }
    }
    size += static_cast<std::size_t>(block.count);
  }
  std::vector<std::uint16_t> scratch(size), table(size);
  for (std::size_t v = 0; v < offset_.size() && v < offset.size(); ++v) {
    const auto n = static_cast<std::ptrdiff_t>(variables_[v].symbol.Registers());
    const auto from = static_cast<std::ptrdiff_t>(offset_[v]);
    const auto to = static_cast<std::ptrdiff_t>(offset[v]);
    std::copy(scratch_registers_.begin() + from, scratch_registers_.begin() + from + n,
              scratch.begin() + to);
    std::copy(table_registers_.begin() + from, table_registers_.begin() + from + n,
              table.begin() + to);
  }
  block_at_ = std::move(at);
  offset_ = std::move(offset);
  scratch_registers_ = std::move(scratch);
  table_registers_ = std::move(table);
}

void PlcLink::Carry(std::vector<PendingWrite> writes) {
  const std::vector<WriteBlock> pieces = PlanWrites(variables_, writes);
  std::vector<int> unconfirmed(writes.size(), 0);  // each write's requests not yet confirmed
  for (const WriteBlock& p : pieces) {
    for (const std::size_t w : p.writes) ++unconfirmed[w];
  }
  std::vector<Connection::WriteRequest> requests;
  requests.reserve(pieces.size());
  for (const WriteBlock& p : pieces) requests.push_back({p.unit, p.address, p.values});
  const auto what = [&](std::size_t i) {
    const WriteBlock& p = pieces[i];
    std::string names;
    for (const std::size_t w : p.writes) {
      names += (names.empty() ? "" : ", ") + variables_[writes[w].variable].name;
    }
    const int last = p.address + static_cast<int>(p.values.size()) - 1;
    return "writing " + names + " (" + Range(p.unit, p.address, last) + ")";
  };
  std::vector<bool> refused(writes.size(), false);
  std::string last_what;
  try {
    // Several at once only where the PLC has shown that it takes them.
    connection_.WriteEach(
        requests, pipelined_ ? pipeline_ : 1, options_.timeouts,
        [&](std::size_t i) { return last_what = what(i); },
        [&](std::size_t i, const std::string& refusal) {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const std::size_t w : pieces[i].writes) {
            const PendingWrite& pw = writes[w];
            if (!refusal.empty()) {
              // The variable's next call fails with it.
              refused[w] = true;
              table_[pw.variable].write_error = refusal;
              state_.last_error = refusal;
            } else if (--unconfirmed[w] == 0 && !refused[w]) {
              // Confirmed by the PLC: reads show it from now on, until a scan reads otherwise.
              std::copy(
                  pw.registers.begin(), pw.registers.end(),
                  table_registers_.begin() + static_cast<std::ptrdiff_t>(offset_[pw.variable]));
            }
          }
        });
  } catch (const Fehler& f) {
    // The rest of the writes is lost with the link; when it is back, the host hands every
    // station its record again and the status comparison writes the status.
    GoDown(f.Beschreibung(), last_what);
  }
}

void PlcLink::GoDown(const std::string& error, const std::string& what) {
  // The cause alone, for the calls that fail while the link is down: they name themselves.
  const std::string prefix = "PLC " + options_.endpoint.Name() + ": " + what + ": ";
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.up || !state_.tried) state_.since = std::chrono::system_clock::now();
  state_.up = false;
  state_.tried = true;
  state_.last_error = error;
  cause_ = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace quorvel::modbus
