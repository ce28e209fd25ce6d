// The link to one PLC: one connection served by a thread of its own, which reads the PLC's
// variables cyclically in block requests into a table and carries the writes handed to it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/wert.h"
#include "connection.h"
#include "symbols.h"

namespace quorvel::modbus {

// A variable a link scans: its name and where it lives.
struct ScannedVariable {
  std::string name;
  Symbol symbol;
};

// One read request of a scan: `count` holding registers from `address` of `unit`, and the
// variables (indices into the link's list) whose registers it carries, whole or in part.
struct Block {
  int unit = 1;
  int address = 0;
  int count = 0;
  std::vector<std::size_t> variables;
};

// The requests that read `variables`: per unit in address order, each at most 125 registers,
// a gap between variables read through where the request has room, and a variable split
// only at an element's boundary (never inside an int32), so that the requests are as few as
// the registers allow.
std::vector<Block> PlanBlocks(const std::vector<ScannedVariable>& variables);

// A write handed to a link: the variable's place among the link's and its registers.
struct HandedWrite {
  std::size_t variable;
  std::vector<std::uint16_t> registers;
};

// One write request: `values` for the registers from `address` of `unit`, and the writes
// (indices into the list planned) whose registers it carries, whole or in part.
struct WriteBlock {
  int unit = 1;
  int address = 0;
  std::vector<std::uint16_t> values;
  std::vector<std::size_t> writes;
};

// The requests that carry `writes`, in the order given (so that the PLC sees them in the
// order they were handed over): each write's registers in requests of at most 123, split only
// at an element's boundary, and a write that starts where the one before it ends, in the
// same unit, joined to its request while that has room. Nothing is joined across a gap, so
// that no register is written that was not handed over.
std::vector<WriteBlock> PlanWrites(const std::vector<ScannedVariable>& variables,
                                   const std::vector<HandedWrite>& writes);

struct LinkOptions {
  Endpoint endpoint;
  Timeouts timeouts;
  std::chrono::milliseconds period{100};  // from the start of one scan to the next
  // Called from the link's thread when it comes up (the first time, or after an outage): the
  // host then drains the links (Drain, on its user-interface thread). May be empty.
  std::function<void()> wake{};
  // How many requests may be unanswered at once: 1 for a PLC that serves one request at a
  // time, more for one that takes several, 0 (the default) to find out (kTriedPipeline
  // first, see PlcLink).
  int pipeline = 0;
};

// The depth a link tries on a PLC whose address names none: a scan in one window (as far as
// the socket's receive buffer holds its answers).
inline constexpr int kTriedPipeline = kLongestPipeline;
// The depth a link falls back to when a PLC does not take a deeper one, before it asks one
// request at a time.
inline constexpr int kFallbackPipeline = 32;

// The scans' durations, counted into buckets (upper bounds in seconds, the last +Inf).
struct ScanHistogram {
  static constexpr std::array<double, 10> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,  0.1,    0.25,  0.5,  1.0};
  std::array<std::uint64_t, kBounds.size() + 1> counts{};  // counts[i]: at most kBounds[i]
  double sum = 0;                                          // seconds
  std::uint64_t count = 0;
};

// What a link knows of its PLC at the moment.
struct LinkState {
  std::string plc;     // "host:port"
  bool up = false;     // the last scan went through (the PLC answered every request)
  bool tried = false;  // a scan has ended, well or not
  std::chrono::system_clock::time_point since{};  // when it last went up or down
  std::string last_error;      // the latest failure's description (also while up); empty: none
  std::uint64_t scans = 0;     // scans that went through
  std::uint64_t requests = 0;  // read requests of the last scan
  std::uint64_t ups = 0;       // times it has come up
  int pipeline = 1;            // read requests of a scan unanswered at once
  ScanHistogram scan_seconds;
};

// Every operation but the thread's runs on the caller's (user-interface) thread and never
// waits on the socket: reads answer from the last scan, writes are handed over. A read is at
// most one scan old; a write shows in reads once the PLC has confirmed it, and a later scan
// shows whether it stayed. While the PLC is down (a request timed out, the connection broke
// or cannot be made), every call fails at once naming itself and the last error's cause
// ("PLC h:p: reading V (unit 1, register 7): the PLC is down: no answer within 1000 ms"), and the
// thread tries again at each scan's time. An exception answer leaves the link up: reads of the
// variables of that request fail with it, and a refused write fails the next call of its variable.
//
// Pipelining: the read requests of a scan go out a window of the depth at a time (a scan in
// one window by default). A PLC that fails its first scan of several requests at once (no
// answer in time, a broken connection or an answer out of order while several were
// unanswered) is asked again at once less deep (kFallbackPipeline, then one request at a
// time; at once one at a time when it answered "busy"), and so from then on; the failed
// attempt is no outage (the link is not down for it). Writes go out several at once only on a PLC
// that has answered a pipelined scan, so that one that serves one request at a time never sees a
// write dropped.
class PlcLink {
 public:
  PlcLink(LinkOptions options, std::vector<ScannedVariable> variables);
  // Carries out the writes handed over so far (while the PLC answers), then ends the thread;
  // a request still waiting for its answer after a second is cut off by shutting its socket
  // down, so that a silent PLC holds the end for no longer than that (and a connect under
  // way for no longer than its time-out).
  ~PlcLink();
  PlcLink(const PlcLink&) = delete;
  PlcLink& operator=(const PlcLink&) = delete;

  bool Holds(const std::string& name) const { return index_.count(name) > 0; }
  // The variable's place among the link's, for ReadAt and WriteAt; kNone when it has none.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t IndexOf(const std::string& name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? kNone : it->second;
  }
  // The variable's value from the last scan; raises Fehler when the link is down, the PLC has
  // not been read yet, the variable's request was refused, or its last write was.
  Wert Read(const std::string& name) { return ReadAt(index_.at(name)); }
  Wert ReadAt(std::size_t i);
  // Converts the value (raising as EncodeValue does, nothing sent) and hands it to the
  // thread; raises at once while the link is down. A second write of the variable before the
  // first has left replaces it.
  void Write(const std::string& name, const Wert& value) { WriteAt(index_.at(name), value); }
  void WriteAt(std::size_t i, const Wert& value);
  // The variables' names, in the order of their places.
  std::vector<std::string> Names() const;

  LinkState State() const;
  const Endpoint& endpoint() const { return options_.endpoint; }
  // The read requests of one scan as planned now.
  std::size_t PlannedRequests() const;

  // Waits until a scan that starts after this call has ended (so that every write handed
  // over before it has been carried out), or until `deadline`; false at the deadline.
  bool AwaitScan(std::chrono::steady_clock::time_point deadline);
  // Whether the link has come up since the last call (once per time): for the host's pump.
  bool TakeCameUp();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    std::string error;        // the refusal of its request in the last scan
    std::string write_error;  // a refused write, for the variable's next call
  };
  using PendingWrite = HandedWrite;

  void Run();
  // One scan on the thread; false when the PLC is down after it.
  bool Scan();
  // What a block's request is called in failures.
  std::string BlockWhat(const Block& block) const;
  // Places the plan's blocks one after another in the registers of a scan, and each variable
  // where its first register lands (a variable split over two blocks lies in both, which
  // follow each other); what was read moves with its variables.
  void Layout();
  // Carries out the writes in the order handed over, adjacent registers in one request.
  void Carry(std::vector<PendingWrite> writes);
  bool Stopping() const;
  // Sets the scan under way to start again less deep (after a failed try of a depth):
  // kFallbackPipeline where that makes smaller windows, else (or for a PLC that answered
  // "busy", `one_at_a_time`) one request at a time; the link asks so from then on.
  void FallBack(bool one_at_a_time, bool& fell_back, std::string& refused, std::uint64_t& requests);
  // The link is down after `error`, raised by the request described by `what`.
  void GoDown(const std::string& error, const std::string& what);
  [[noreturn]] void Refuse(const std::string& text) const;
  std::string What(const ScannedVariable& v, const char* verb) const;

  LinkOptions options_;
  std::vector<ScannedVariable> variables_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Block> plan_;            // the thread's own, but for PlannedRequests under the lock
  Connection connection_;              // the thread's own
  std::vector<Slot> scratch_;          // the thread's own: the scan being read
  std::vector<std::size_t> block_at_;  // the thread's own: each block's place in the registers
  // The registers of a scan, the blocks' answers one after another, read into directly.
  std::vector<std::uint16_t> scratch_registers_;  // the thread's own
  int pipeline_ = 1;                              // the thread's own: the depth in use
  int tried_pipeline_ = 1;                        // the depth to try while no scan has settled it
  bool pipelined_ = false;  // the thread's own: a scan of several requests at once went through
  bool settled_ = false;    // the thread's own: the depth in use is the PLC's (it went through)
  // The thread's own, kept between scans: the blocks of a pass and their requests.
  std::vector<std::size_t> pass_;
  std::vector<Connection::ReadRequest> reads_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> table_;
  std::vector<std::uint16_t> table_registers_;  // the last scan's, and confirmed writes
  std::vector<std::size_t> offset_;  // each variable's first register in them (the thread's
                                     // to change, under the lock)
  std::vector<PendingWrite> writes_;
  LinkState state_;
  std::string cause_;  // why the link is down, without the PLC and the request
  bool came_up_ = false;
  bool stopping_ = false;
  bool ended_ = false;  // the thread has left its loop
  int socket_ = -1;     // the connection's socket while it is open
  std::uint64_t scans_started_ = 0, scans_ended_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::modbus
