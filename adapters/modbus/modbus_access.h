// The controller-variable access over Modbus TCP: each variable of the symbol file is read
// from and written to the PLC's holding registers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/wert.h"
#include "connection.h"
#include "exchange/variables.h"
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

class ModbusVariableAccess final : public VariableAccess {
 public:
  ModbusVariableAccess(std::shared_ptr<Connection> connection,
                       std::shared_ptr<const SymbolTable> symbols, Timeouts timeouts);

  // Raises Fehler naming the variable when it is not in the symbol file or the PLC fails
  // (see Connection); a value that does not fit is refused before any register is written.
  Wert ReadVariable(const std::string& name) override;
  Wert WriteVariable(const std::string& name, const Wert& value) override;

  Connection& connection() { return *connection_; }

 private:
  const Symbol& Find(const std::string& name) const;

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<const SymbolTable> symbols_;
  Timeouts timeouts_;
};

// What the host says about its PLC (--plc, --symbols, --plc-timeout).
struct Settings {
  Endpoint endpoint;
  std::filesystem::path symbols;
  Timeouts timeouts;
};

// The process's variable access for the host: reads the symbol file and takes the shared
// connection to the endpoint at each creation. A symbol file that cannot be read or has a
// bad entry raises its Fehler, and so each use fails until the file is mended.
VariableAccessFactory MakeVariableAccessFactory(Settings settings);

}  // namespace quorvel::modbus
