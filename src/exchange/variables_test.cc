/*
 * Checks the life of the shared access: no factory raises, the first use creates, and later uses
 * return the same object.
 */
#include "exchange/variables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fehler.h"

namespace quorvel {
namespace {

TEST(VariablenTest, CreatedOnceAtFirstUseAndRetriedWhenItFails) {
  SetVariableAccessFactory(nullptr);
  EXPECT_THROW(Variablen(), Fehler);
  int erzeugt = 0;
  class Leer : public VariableAccess {
    Wert ReadVariable(const std::string&) override { return Wert(); }
    Wert WriteVariable(const std::string&, const Wert&) override { return Wert::Flag(true); }
  };
  SetVariableAccessFactory([&]() -> std::shared_ptr<VariableAccess> {
    ++erzeugt;
    return std::make_shared<Leer>();
  });
  VariableAccess* erster = &Variablen();
  EXPECT_EQ(&Variablen(), erster);
  EXPECT_EQ(erzeugt, 1);
  // The factory's lambda refers to the local erzeugt, so it must be gone before this test returns.
  SetVariableAccessFactory(nullptr);
}

}  // namespace
}  // namespace quorvel
