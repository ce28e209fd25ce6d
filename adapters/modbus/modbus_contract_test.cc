// The variable-access contract over the Modbus access, on a real PLC: each peer starts a test
// PLC on a free loopback port, declares the contract's variables in a symbol file and sets and
// inspects the registers with a bare libmodbus client of its own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus_access.h"
#include "plc_process.h"
#include "variables_contract.h"

namespace quorvel::contract {
namespace {

using namespace std::chrono_literals;
using modbus::testing::Int16Register;
using modbus::testing::Int32Registers;
using modbus::testing::PlcKind;
using modbus::testing::PlcOptions;
using modbus::testing::PlcProcess;
using modbus::testing::RawClient;

// Where the peer keeps each of the contract's variables: one of each kind the symbol file
// knows (int16 scalar and array, int32 in both word orders).
struct Register {
  std::string name;
  int address;
  bool int32;
  std::optional<int> count;
  bool low_first = false;
};

const std::vector<Register>& Layout() {
  static const std::vector<Register> layout = {
      {kVarZustand, 0, false, std::nullopt},
      {kVarDatazsauf, 1, false, std::nullopt},
      {kVarDatavsauf, 2, true, std::nullopt, true},
      {kVarDatazs, 10, false, 40},
      {kVarDatavs, 60, false, 40},
  };
  return layout;
}

const Register& Of(const std::string& name) {
  for (const Register& r : Layout()) {
    if (r.name == name) return r;
  }
  throw std::invalid_argument("the PLC peer has no register for " + name);
}

std::string SymbolFile() {
  std::string text;
  for (const Register& r : Layout()) {
    text += "[" + r.name + "]\naddress = " + std::to_string(r.address) +
            "\ntype = " + (r.int32 ? "int32" : "int16") + "\n";
    if (r.count) text += "count = " + std::to_string(*r.count) + "\n";
    if (r.low_first) text += "word_order = low-first\n";
  }
  return text;
}

// A real PLC of `kKind` behind the Modbus access. The peer writes and reads the registers
// itself, so a fault in the adapter's conversion shows instead of cancelling out.
template <PlcKind kKind>
class ModbusPlcPeer {
 public:
  ModbusPlcPeer() : plc_(PlcOptions{.kind = kKind}) {
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-contract-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "plc.ini") << SymbolFile();
  }
  ~ModbusPlcPeer() {
    raw_.reset();
    plc_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ModbusPlcPeer(const ModbusPlcPeer&) = delete;
  ModbusPlcPeer& operator=(const ModbusPlcPeer&) = delete;

  // As the host creates it: from the symbol file on disk, on the process's shared connection.
  std::shared_ptr<VariableAccess> Access() {
    std::shared_ptr<VariableAccess> access = modbus::MakeVariableAccessFactory(
        {plc_.endpoint(), dir_ / "plc.ini", modbus::Timeouts{300ms, 300ms}, 20ms})();
    access_ = std::dynamic_pointer_cast<modbus::ModbusVariableAccess>(access);
    Settle();
    return access;
  }

  void Put(const std::string& name, const Wert& value) {
    const Register& r = Of(name);
    std::vector<std::uint16_t> registers;
    auto store = [&](const Wert& element) {
      if (!r.int32) {
        registers.push_back(Int16Register(element.AlsInteger()));
        return;
      }
      for (std::uint16_t word : Int32Registers(element.AlsLong(), !r.low_first)) {
        registers.push_back(word);
      }
    };
    if (r.count) {
      for (int j = 0; j < *r.count; ++j) store(value.Element(j));
    } else {
      store(value);
    }
    Raw().Write(r.address, registers);
  }

  Wert Held(const std::string& name) {
    const Register& r = Of(name);
    const int elements = r.count.value_or(1);
    const std::vector<std::uint16_t> registers =
        Raw().Read(r.address, elements * (r.int32 ? 2 : 1));
    auto element = [&](int j) {
      if (!r.int32) return Wert::Integer(static_cast<std::int16_t>(registers[j]));
      const std::uint32_t first = registers[2 * j], second = registers[2 * j + 1];
      const std::uint32_t bits = r.low_first ? second << 16 | first : first << 16 | second;
      return Wert::Long(static_cast<std::int32_t>(bits));
    };
    if (!r.count) return element(0);
    Wert array = Wert::Feld(r.int32 ? Wert::ElementTyp::Long : Wert::ElementTyp::Integer, elements);
    for (int j = 0; j < elements; ++j) array.SetzeElement(j, element(j));
    return array;
  }

  // A scan that begins now has ended: the writes handed over before are at the PLC, and what
  // the PLC held then is in the access's table.
  void Settle() {
    if (const auto access = access_.lock()) {
      if (!access->AwaitScan(std::chrono::steady_clock::now() + 5s)) {
        throw std::runtime_error("the access has ended no scan within 5 s");
      }
    }
  }

  // The PLC process ends; its port refuses from now on, and the access knows it once its
  // next scan has failed.
  void GoAway() {
    raw_.reset();
    plc_.Stop();
    Settle();
  }

 private:
  RawClient& Raw() {
    if (!raw_) raw_ = std::make_unique<RawClient>(plc_.endpoint());
    return *raw_;
  }

  PlcProcess plc_;
  std::unique_ptr<RawClient> raw_;
  std::weak_ptr<modbus::ModbusVariableAccess> access_;
  std::filesystem::path dir_;
};

using LibmodbusPlcPeer = ModbusPlcPeer<PlcKind::kLibmodbus>;
using PymodbusPlcPeer = ModbusPlcPeer<PlcKind::kPymodbus>;

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Libmodbus, VariableAccessContract, LibmodbusPlcPeer);
INSTANTIATE_TYPED_TEST_SUITE_P(Pymodbus, VariableAccessContract, PymodbusPlcPeer);

}  // namespace quorvel::contract
