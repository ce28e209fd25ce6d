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

StationVariables On(const std::string& mb, const std::string& plc) {
  StationVariables v = Of(mb);
  v.plc = plc;
  return v;
}

// Designations on PLCs of their own: read back, every station's variables are on its PLC,
// each PLC's blocks numbered from the base in its own registers, the default PLC's sections
// without a plc line, and the blocks of the same PLC spelt in another case counted together.
TEST(DefaultLayoutTest, ABlockPerDesignationOnThePlcOfItsDesignation) {
  const std::string a = "modbus://10.0.0.5:1502", b = "modbus://plc-b?pipeline=8";
  const std::string text = DefaultSymbolFile(
      {Of("M1"), On("M2", a), On("M3", b), On("M4", a), Of("M5"), On("M6", "modbus://PLC-B")}, 100);
  const SymbolTable t = SymbolTable::Parse(text, "printed");
  ASSERT_EQ(t.size(), 30u) << text;
  struct Row {
    const char* mb;
    std::string plc;  // empty: the default PLC
    int address;      // of the status
  };
  for (const Row& row :
       {Row{"M1", "", 100}, Row{"M2", "10.0.0.5:1502", 100}, Row{"M3", "plc-b:502", 100},
        Row{"M4", "10.0.0.5:1502", 300}, Row{"M5", "", 300}, Row{"M6", "PLC-B:502", 300}}) {
    const StationVariables v = Of(row.mb);
    for (const std::string& name : {v.zustand, v.datazsauf, v.datavsauf, v.datazs, v.datavs}) {
      const Symbol* s = t.Find(name);
      ASSERT_NE(s, nullptr) << name;
      EXPECT_EQ(s->plc ? s->plc->Name() : "", row.plc) << name;
    }
    EXPECT_EQ(t.Find(v.zustand)->address, row.address) << row.mb;
    EXPECT_EQ(t.Find(v.datavs)->address, row.address + 100) << row.mb;
  }
  EXPECT_EQ(t.Find(Of("M3").zustand)->plc->pipeline, 8);
  // Without a PLC named the file is what it always was.
  EXPECT_EQ(DefaultSymbolFile({Of("M1"), Of("M5")}, 100).find("plc ="), std::string::npos);
  EXPECT_THROW(DefaultSymbolFile({On("M1", "tcp://10.0.0.5")}, 0), Fehler);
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
