// The symbol file: where each controller variable lives in the PLC's holding registers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"

namespace quorvel::modbus {

enum class RegisterType { kInt16, kInt32 };
// The order of the two registers of an int32: the high word first (the default) or last.
enum class WordOrder { kHighFirst, kLowFirst };

struct Symbol {
  int unit = 1;     // Modbus unit identifier
  int address = 0;  // first holding register, 0-based
  RegisterType type = RegisterType::kInt16;
  std::optional<int> count;  // elements of an array; none for a scalar
  WordOrder word_order = WordOrder::kHighFirst;
  std::optional<Endpoint> plc{};  // the PLC that holds it; none: the host's default PLC

  int RegistersPerElement() const { return type == RegisterType::kInt32 ? 2 : 1; }
  int Elements() const { return count.value_or(1); }
  int Registers() const { return Elements() * RegistersPerElement(); }
};

// The variables of one symbol file. Sections are the variables' names, case-sensitive, with
// the keys unit (default 1), address, type (int16 or int32), count (absent for a scalar) and
// word_order (int32 only: high-first, the default, or low-first) and plc (modbus://HOST[:PORT],
// the PLC that holds the variable; by default the host's).
class SymbolTable {
 public:
  // Reads an ini text. Raises Fehler naming `origin`, the variable and the key of the first
  // bad entry: an unknown or repeated key, a missing address or type, a number out of range,
  // registers beyond 65535, two variables of one unit of one PLC that share a register, a NUL
  // byte (no text file), or no variable at all.
  static SymbolTable Parse(const std::string& text, const std::string& origin);
  // Parse of a file; raises Fehler naming the file when it cannot be read.
  static SymbolTable Load(const std::filesystem::path& file);

  // The variable's symbol, or null when the table has none.
  const Symbol* Find(const std::string& name) const;
  std::size_t size() const { return symbols_.size(); }
  const std::map<std::string, Symbol>& symbols() const { return symbols_; }
  // Those of `names` that the table lacks, in their order, each once.
  std::vector<std::string> Missing(const std::vector<std::string>& names) const;
  const std::string& origin() const { return origin_; }

 private:
  std::map<std::string, Symbol> symbols_;
  std::string origin_;
};

}  // namespace quorvel::modbus
