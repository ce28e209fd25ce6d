// The controller-variable access's contract, written once for every controller adapter. An
// adapter joins with a peer type and one line in its test file:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Libmodbus, VariableAccessContract, LibmodbusPlcPeer);
//
// A peer type starts a fresh controller when it is constructed (the simulated controller in
// memory, a Modbus server on a free loopback port) and stops it when it is destroyed. It
// offers:
//
//   std::shared_ptr<VariableAccess> Access()  the adapter under test, on this controller
//   void Put(name, value)                      the controller's program sets the variable
//   Wert Held(name)                             the value the controller holds
//   void Settle()                               waits until what is on its way has arrived:
//                                               the writes handed to the adapter at the
//                                               controller, and what the controller holds
//                                               in what the adapter reads
//   void GoAway()                               the controller becomes unreachable: from now
//                                               on every call of the adapter fails
//
// The suite uses only the variables of kVariablen, each with the kind of value shown there,
// so that a peer that must declare its variables (a symbol file) can declare these.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "base/wert.h"
#include "control/namen.h"
#include "exchange/variables.h"

namespace quorvel::contract {

inline const StationsNamen kVarStation = NamenDerStation("M7", 3);
inline const std::string kVarZustand = kVarStation.VarZustand;
inline const std::string kVarDatazs = kVarStation.Kanal.VarDatazs;
inline const std::string kVarDatazsauf = kVarStation.Kanal.VarDatazsauf;
inline const std::string kVarDatavs = kVarStation.Kanal.VarDatavs;
inline const std::string kVarDatavsauf = kVarStation.Kanal.VarDatavsauf;

// An array of 40 elements of `typ`, element j holding basis + j.
inline Wert Feld40(Wert::ElementTyp typ, int basis) {
  Wert w = Wert::Feld(typ, 40);
  for (int j = 0; j < 40; ++j) w.SetzeElement(j, Wert::Long(basis + j));
  return w;
}

// One variable with a value of its kind, as the component reads and writes it.
struct Variable {
  const char* zeile;
  std::string name;
  Wert wert;
};

inline const std::vector<Variable>& kVariablen() {
  static const std::vector<Variable> variablen = {
      {"StatusCode", kVarZustand, Wert::Integer(3)},
      {"RecordToController", kVarDatazs, Feld40(Wert::ElementTyp::Integer, 500)},
      {"CounterToController", kVarDatazsauf, Wert::Integer(7)},
      {"RecordFromController", kVarDatavs, Feld40(Wert::ElementTyp::Integer, 300)},
      {"LongCounterFromController", kVarDatavsauf, Wert::Long(65543)},
  };
  return variablen;
}

template <class Peer>
class VariableAccessContract : public ::testing::Test {
 protected:
  Peer peer;
  std::shared_ptr<VariableAccess> zugriff = peer.Access();
};
TYPED_TEST_SUITE_P(VariableAccessContract);

TYPED_TEST_P(VariableAccessContract, AWrittenValueReadsBackAndReachesTheController) {
  for (const Variable& v : kVariablen()) {
    SCOPED_TRACE(v.zeile);
    this->zugriff->WriteVariable(v.name, v.wert);
    this->peer.Settle();
    EXPECT_EQ(this->zugriff->ReadVariable(v.name), v.wert);
    EXPECT_EQ(this->peer.Held(v.name), v.wert);
  }
}

TYPED_TEST_P(VariableAccessContract, TheControllersValueReadsAsItHoldsIt) {
  for (const Variable& v : kVariablen()) {
    SCOPED_TRACE(v.zeile);
    this->peer.Put(v.name, v.wert);
    this->peer.Settle();
    EXPECT_EQ(this->zugriff->ReadVariable(v.name), v.wert);
  }
}

// A controller may keep a variable in a type of its own: what reads back is the number
// written, whatever type it was written in.
TYPED_TEST_P(VariableAccessContract, ANumberWrittenInAnotherTypeReadsBackAsTheSameNumber) {
  const Variable rows[] = {
      {"StatusCodeAsLong", kVarZustand, Wert::Long(3)},
      {"RecordOfLongs", kVarDatazs, Feld40(Wert::ElementTyp::Long, -20)},
      {"LongCounterAsInteger", kVarDatavsauf, Wert::Integer(-9)},
  };
  for (const Variable& v : rows) {
    SCOPED_TRACE(v.zeile);
    this->zugriff->WriteVariable(v.name, v.wert);
    this->peer.Settle();
    const Wert gelesen = this->zugriff->ReadVariable(v.name);
    ASSERT_EQ(gelesen.IstFeld(), v.wert.IstFeld());
    if (!v.wert.IstFeld()) {
      EXPECT_TRUE(NumerischGleich(gelesen, v.wert)) << gelesen.AlsText();
      continue;
    }
    ASSERT_EQ(gelesen.UBound(), v.wert.UBound());
    for (std::int32_t j = 0; j <= v.wert.UBound(); ++j) {
      EXPECT_TRUE(NumerischGleich(gelesen.Element(j), v.wert.Element(j)))
          << "element " << j << ": " << gelesen.Element(j).AlsText();
    }
  }
}

TYPED_TEST_P(VariableAccessContract, ALaterValueReplacesTheEarlierOne) {
  this->zugriff->WriteVariable(kVarZustand, Wert::Integer(3));
  this->peer.Settle();
  this->peer.Put(kVarZustand, Wert::Integer(4));
  this->peer.Settle();
  EXPECT_EQ(this->zugriff->ReadVariable(kVarZustand), Wert::Integer(4));
  this->zugriff->WriteVariable(kVarZustand, Wert::Integer(0));
  this->peer.Settle();
  EXPECT_EQ(this->peer.Held(kVarZustand), Wert::Integer(0));
  EXPECT_EQ(this->zugriff->ReadVariable(kVarZustand), Wert::Integer(0));
}

TYPED_TEST_P(VariableAccessContract, AGoneControllerFailsEveryCallWithAFehler) {
  this->zugriff->WriteVariable(kVarZustand, Wert::Integer(3));
  this->peer.GoAway();
  EXPECT_THROW(this->zugriff->ReadVariable(kVarZustand), Fehler);
  EXPECT_THROW(this->zugriff->WriteVariable(kVarZustand, Wert::Integer(0)), Fehler);
  EXPECT_NO_THROW(this->zugriff.reset());
}

REGISTER_TYPED_TEST_SUITE_P(VariableAccessContract, AWrittenValueReadsBackAndReachesTheController,
                            TheControllersValueReadsAsItHoldsIt,
                            ANumberWrittenInAnotherTypeReadsBackAsTheSameNumber,
                            ALaterValueReplacesTheEarlierOne,
                            AGoneControllerFailsEveryCallWithAFehler);

}  // namespace quorvel::contract
