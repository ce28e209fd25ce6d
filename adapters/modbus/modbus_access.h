// The controller-variable access over Modbus TCP: each variable of the symbol file lives in
// holding registers of its PLC, scanned by the PLC's link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/event_pump.h"
#include "base/wert.h"
#include "connection.h"
#include "exchange/variables.h"
#include "plc_link.h"
#include "symbols.h"

namespace quorvel::modbus {

// The registers of a variable's value as read from the PLC: an int16 as Integer, an int32
// as Long, an array of `count` as an array of Integer or Long indexed from 0.
Wert DecodeValue(const Symbol& symbol, std::span<const std::uint16_t> registers);
// The registers for `value`, all converted before anything is sent. Raises Fehler naming
// `name`: 13 for an array given to a scalar, a scalar given to an array or an element that
// is no number, 9 for an array whose length is not `count`, 6 for a number that does not
// fit the type.
std::vector<std::uint16_t> EncodeValue(const std::string& name, const Symbol& symbol,
                                       const Wert& value);

// What the host says about its PLCs (--plc, --symbols, --plc-timeout, the scan period).
struct Settings {
  Endpoint endpoint;  // the PLC of every variable whose section names none
  std::filesystem::path symbols;
  Timeouts timeouts;
  std::chrono::milliseconds scan{100};  // from the start of one scan of a PLC to the next
  // The variables of the host's stations: only these are scanned (all of the file when
  // empty), so that a symbol file shared by several hosts costs each only its own.
  std::vector<std::string> variables{};
  // Called from a link's thread when the link comes up: the host then runs DoEvents of its
  // LinkPump on the user-interface thread. May be empty.
  std::function<void()> wake{};
};

// The controller-variable access over Modbus TCP: one link per PLC (see PlcLink), each
// scanning the variables the symbol file places on it from the access's creation on. Reads
// answer from the last scan and writes are handed to the link's thread, so no call waits on
// a socket.
class ModbusVariableAccess final : public VariableAccess {
 public:
  ModbusVariableAccess(std::shared_ptr<const SymbolTable> symbols, const Settings& settings);
  ~ModbusVariableAccess() override;

  // Raise Fehler naming the variable when it is not in the symbol file, a value that does
  // not fit is refused before anything is handed over, and the link's failures (see
  // PlcLink) name the PLC, the unit, the registers and the cause.
  Wert ReadVariable(const std::string& name) override;
  Wert WriteVariable(const std::string& name, const Wert& value) override;

  const std::vector<std::shared_ptr<PlcLink>>& links() const { return links_; }
  // The link that holds `name`, or null.
  PlcLink* LinkOf(const std::string& name) const;
  // Waits until every link has ended a scan that began after the call (every write handed
  // over before it carried out), or until `deadline`; false at the deadline.
  bool AwaitScan(std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<const SymbolTable> symbols_;
  std::vector<std::shared_ptr<PlcLink>> links_;
  // Each scanned variable's link and its place there: one look-up per call.
  std::unordered_map<std::string, std::pair<PlcLink*, std::size_t>> by_name_;
};

// The PLC ("host:port") that holds `name` by the table: the one its section names, else
// `fallback`.
std::string PlcOf(const SymbolTable& symbols, const Endpoint& fallback, const std::string& name);

// The links of the process's live Modbus accesses, in the order they were made; for the
// host's status views.
std::vector<std::shared_ptr<PlcLink>> Links();

// The live link that scans `name`, or null; for the host's per-station views.
std::shared_ptr<PlcLink> LinkHolding(const std::string& name);
// Waits until every live link has ended its first scan, well or not, or until `deadline`;
// false at the deadline. The host waits so before its first station starts, so that the
// stations' first reads find the table filled, and never longer than the deadline.
bool AwaitFirstScans(std::chrono::steady_clock::time_point deadline);

// The host's pump for the links: each DoEvents calls `came_up` with the PLC ("host:port") of
// every link that has come up since the last one, on the thread that runs it.
std::shared_ptr<EventPump> LinkPump(std::function<void(const std::string& plc)> came_up);

// The process's variable access for the host: reads the symbol file and starts the links at
// each creation. A symbol file that cannot be read or has a bad entry raises its Fehler, and
// so each use fails until the file is mended.
VariableAccessFactory MakeVariableAccessFactory(Settings settings);

}  // namespace quorvel::modbus
