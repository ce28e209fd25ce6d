#include "modbus_access.h"

#include <utility>

#include "base/fehler.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

const char* TypeName(RegisterType type) { return type == RegisterType::kInt32 ? "int32" : "int16"; }

std::string Registers(const Symbol& s) {
  const int last = s.address + s.Registers() - 1;
  return "(unit " + std::to_string(s.unit) + ", " +
         (last == s.address
              ? "register " + std::to_string(s.address)
              : "registers " + std::to_string(s.address) + "-" + std::to_string(last)) +
         ")";
}

std::int32_t Element(const Symbol& s, std::span<const std::uint16_t> r, int j) {
  if (s.type == RegisterType::kInt16) return static_cast<std::int16_t>(r[j]);
  const std::uint32_t first = r[2 * j];
  const std::uint32_t second = r[2 * j + 1];
  const std::uint32_t bits =
      s.word_order == WordOrder::kHighFirst ? first << 16 | second : second << 16 | first;
  return static_cast<std::int32_t>(bits);
}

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
    const std::string why = f.Nummer() == static_cast<double>(kFehlerUeberlauf)
                                ? " does not fit "
                                : " is no number for ";
    throw Fehler(f.Nummer(), name + ": " + element + Shown(w) + why + TypeName(s.type), kSource);
  }
}

}  // namespace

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

ModbusVariableAccess::ModbusVariableAccess(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<const SymbolTable> symbols,
                                           Timeouts timeouts)
    : connection_(std::move(connection)), symbols_(std::move(symbols)), timeouts_(timeouts) {}

const Symbol& ModbusVariableAccess::Find(const std::string& name) const {
  const Symbol* s = symbols_->Find(name);
  if (s == nullptr) {
    throw Fehler(kFehlerUngueltigerAufruf,
                 name + " is not in the symbol file " + symbols_->origin(), kSource);
  }
  return *s;
}

Wert ModbusVariableAccess::ReadVariable(const std::string& name) {
  const Symbol& s = Find(name);
  std::vector<std::uint16_t> registers(static_cast<std::size_t>(s.Registers()));
  connection_->Read(s.unit, s.address, registers, s.RegistersPerElement(), timeouts_,
                    "reading " + name + " " + Registers(s));
  return DecodeValue(s, registers);
}

Wert ModbusVariableAccess::WriteVariable(const std::string& name, const Wert& value) {
  const Symbol& s = Find(name);
  const std::vector<std::uint16_t> registers = EncodeValue(name, s, value);
  connection_->Write(s.unit, s.address, registers, s.RegistersPerElement(), timeouts_,
                     "writing " + name + " " + Registers(s));
  return Wert::Flag(true);
}

VariableAccessFactory MakeVariableAccessFactory(Settings settings) {
  return [settings = std::move(settings)]() -> std::shared_ptr<VariableAccess> {
    auto symbols = std::make_shared<const SymbolTable>(SymbolTable::Load(settings.symbols));
    return std::make_shared<ModbusVariableAccess>(SharedConnection(settings.endpoint),
                                                  std::move(symbols), settings.timeouts);
  };
}

}  // namespace quorvel::modbus
