// A 40-register read and write through the Modbus variable access, beside a bare libmodbus
// client, both against the libmodbus test PLC on a loopback port.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "modbus_access.h"
#include "plc_process.h"

namespace quorvel::modbus {
namespace {

using namespace std::chrono_literals;

constexpr int kAddress = 100;
constexpr int kRegisters = 40;

// One PLC for every benchmark of the run, ended with the program.
testing::PlcProcess& Plc() {
  static testing::PlcProcess plc({});
  return plc;
}

std::unique_ptr<ModbusVariableAccess> Access() {
  return std::make_unique<ModbusVariableAccess>(
      SharedConnection(Plc().endpoint()),
      std::make_shared<const SymbolTable>(
          SymbolTable::Parse("[V]\naddress = 100\ntype = int16\ncount = 40\n", "bench")),
      Timeouts{1000ms, 1000ms});
}

void BM_ModbusAccessRead40(benchmark::State& state) {
  auto access = Access();
  for (auto _ : state) benchmark::DoNotOptimize(access->ReadVariable("V"));
}

void BM_ModbusAccessWrite40(benchmark::State& state) {
  auto access = Access();
  Wert value = Wert::Feld(Wert::ElementTyp::Integer, kRegisters);
  for (int j = 0; j < kRegisters; ++j) value.SetzeElement(j, Wert::Integer(std::int16_t(j)));
  for (auto _ : state) access->WriteVariable("V", value);
}

void BM_BareLibmodbusRead40(benchmark::State& state) {
  testing::RawClient raw(Plc().endpoint());
  std::vector<std::uint16_t> r(kRegisters);
  for (auto _ : state) {
    if (modbus_read_registers(raw.context(), kAddress, kRegisters, r.data()) != kRegisters) {
      state.SkipWithError("read failed");
      break;
    }
  }
}

void BM_BareLibmodbusWrite40(benchmark::State& state) {
  testing::RawClient raw(Plc().endpoint());
  std::vector<std::uint16_t> r(kRegisters, 7);
  for (auto _ : state) {
    if (modbus_write_registers(raw.context(), kAddress, kRegisters, r.data()) != kRegisters) {
      state.SkipWithError("write failed");
      break;
    }
  }
}

BENCHMARK(BM_ModbusAccessRead40);
BENCHMARK(BM_ModbusAccessWrite40);
BENCHMARK(BM_BareLibmodbusRead40);
BENCHMARK(BM_BareLibmodbusWrite40);

}  // namespace
}  // namespace quorvel::modbus
