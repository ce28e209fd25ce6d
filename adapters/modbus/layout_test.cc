#include "layout.h"

#include <gtest/gtest.h>

#include "base/fehler.h"
#include "symbols.h"

namespace quorvel::modbus {
namespace {

StationVariables Of(const std::string& mb) {
  const std::string b = "Ch1." + mb + "_T_qvl<.m" + mb;
  return {b + "_qvl_zustand>", b + "_qvl_datazsauf>", b + "_qvl_datavsauf>", b + "_qvl_datazs>",
          b + "_qvl_datavs>"};
}

TEST(DefaultLayoutTest, OneBlockPerDesignationThatTheSymbolFileReaderTakes) {
  // Stations 1 and 2 of M7 share their variables; M8 gets the next block.
  const std::string text = DefaultSymbolFile({Of("M7"), Of("M7"), Of("M8")}, 1000);
  const SymbolTable t = SymbolTable::Parse(text, "printed");
  ASSERT_EQ(t.size(), 10u) << text;

  struct Row {
    std::string name;
    int address;
    RegisterType type;
    std::optional<int> count;
  };
  const StationVariables m7 = Of("M7"), m8 = Of("M8");
  const Row rows[] = {
      {m7.zustand, 1000, RegisterType::kInt16, std::nullopt},
      {m7.datazsauf, 1002, RegisterType::kInt32, std::nullopt},
      {m7.datavsauf, 1004, RegisterType::kInt32, std::nullopt},
      {m7.datazs, 1010, RegisterType::kInt32, 40},
      {m7.datavs, 1100, RegisterType::kInt32, 40},
      {m8.zustand, 1200, RegisterType::kInt16, std::nullopt},
      {m8.datavs, 1300, RegisterType::kInt32, 40},
  };
  for (const Row& row : rows) {
    const Symbol* s = t.Find(row.name);
    ASSERT_NE(s, nullptr) << row.name;
    EXPECT_EQ(s->unit, 1) << row.name;
    EXPECT_EQ(s->address, row.address) << row.name;
    EXPECT_EQ(s->type, row.type) << row.name;
    EXPECT_EQ(s->count, row.count) << row.name;
    EXPECT_EQ(s->word_order, WordOrder::kHighFirst) << row.name;
  }
  // The last array ends inside its block.
  EXPECT_EQ(t.Find(m8.datavs)->address + t.Find(m8.datavs)->Registers(), 1380);
}

TEST(DefaultLayoutTest, BlocksMustEndBelowRegister65536) {
  EXPECT_NO_THROW(DefaultSymbolFile({Of("M7")}, 65536 - kBlockRegisters));
  for (int base : {-1, 65536 - kBlockRegisters + 1, 65536}) {
    try {
      DefaultSymbolFile({Of("M7")}, base);
      FAIL() << base;
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Nummer(), kFehlerUeberlauf) << base;
    }
  }
  EXPECT_THROW(DefaultSymbolFile({Of("M7"), Of("M8")}, 65536 - kBlockRegisters), Fehler);
}

}  // namespace
}  // namespace quorvel::modbus
