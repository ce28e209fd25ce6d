// A 40-register read and write through the Modbus variable access, beside a bare libmodbus
// client, both against the libmodbus test PLC on a loopback port, and the requests of a scan.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "modbus_access.h"
#include "plc_process.h"

namespace quorvel::modbus {
namespace {

using namespace std::chrono_literals;

constexpr int kAddress = 100;
constexpr int kRegisters = 40;

// One PLC for every benchmark of the run, ended with the program.
testing::PlcProcess& Plc() {
  static testing::PlcProcess plc({.registers = 30000});
  return plc;
}

std::unique_ptr<ModbusVariableAccess> Access() {
  auto access = std::make_unique<ModbusVariableAccess>(
      std::make_shared<const SymbolTable>(
          SymbolTable::Parse("[V]\naddress = 100\ntype = int16\ncount = 40\n", "bench")),
      Settings{Plc().endpoint(), "bench", Timeouts{1000ms, 1000ms}, 100ms});
  access->AwaitScan(std::chrono::steady_clock::now() + 5s);
  return access;
}

// A read answers from the link's table: no request goes out.
void BM_ModbusAccessRead40(benchmark::State& state) {
  auto access = Access();
  for (auto _ : state) benchmark::DoNotOptimize(access->ReadVariable("V"));
}

// A write handed to the link, until the PLC has confirmed it and reads show it: one write
// round trip and the link thread's wake-up.
void BM_ModbusAccessWrite40(benchmark::State& state) {
  auto access = Access();
  Wert value = Wert::Feld(Wert::ElementTyp::Integer, kRegisters);
  std::int16_t n = 0;
  for (auto _ : state) {
    value.SetzeElement(0, Wert::Integer(++n));
    access->WriteVariable("V", value);
    while (access->ReadVariable("V") != value) {
    }
  }
}

// One scan of the default layout of `designations` machines, 200 registers each: the
// requests it takes beside the fewest the protocol allows (registers / 125, rounded up).
void BM_ModbusScanRequests(benchmark::State& state) {
  const int designations = static_cast<int>(state.range(0));
  std::vector<StationVariables> stations;
  for (int i = 0; i < designations; ++i) {
    const std::string b = "Ch1.M" + std::to_string(i) + "_T_qvl<.mM" + std::to_string(i);
    stations.push_back({b + "_qvl_zustand>", b + "_qvl_datazsauf>", b + "_qvl_datavsauf>",
                        b + "_qvl_datazs>", b + "_qvl_datavs>"});
  }
  auto access = std::make_unique<ModbusVariableAccess>(
      std::make_shared<const SymbolTable>(
          SymbolTable::Parse(DefaultSymbolFile(stations, 0), "bench")),
      Settings{Plc().endpoint(), "bench", Timeouts{1000ms, 1000ms}, 1ms});
  PlcLink& link = *access->links().front();
  for (auto _ : state) link.AwaitScan(std::chrono::steady_clock::now() + 5s);
  const int registers = designations * kBlockRegisters;
  state.counters["requests_per_scan"] = static_cast<double>(link.State().requests);
  state.counters["fewest_requests"] = (registers + 124) / 125;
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
BENCHMARK(BM_ModbusScanRequests)->Arg(10)->Arg(100)->Iterations(20);

}  // namespace
}  // namespace quorvel::modbus
