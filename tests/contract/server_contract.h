// The communication server's contract (CommServer and the objects it creates), written once
// for every server adapter. An adapter joins with a peer type and one line in its test file:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mqtt, ServerContract, MqttServerPeer);
//
// A peer type starts a fresh peer when it is constructed (the simulated server in memory, a
// broker on a free loopback port) and stops it when it is destroyed. It offers:
//
//   static constexpr bool kCarriesTexts    whether the adapter stores arrays holding texts;
//                                           one that does not refuses them
//   std::shared_ptr<CommServer> Server()   the adapter under test, on this peer
//   EventPump& Pump()                       the pump that delivers the adapter's notifications
//   void Publish(item, value)               the peer takes a new value of the item from
//                                           elsewhere and announces it to the registrations
//   Wert Stored(item)                       the value the peer holds for the item
//   void SetErrorStatus(instance, status)   the peer's error status for an instance
//   void Settle()                           waits until what is on its way (a publication,
//                                           a write of the adapter) has arrived; runs no turn
//   void GoAway()                           the peer becomes unreachable: from now on every
//                                           call of the adapter that needs it fails
//
// The suite uses only the item and instance names below, so that a peer that must know its
// names beforehand can declare them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/event_pump.h"
#include "base/fehler.h"
#include "base/wert.h"
#include "control/namen.h"
#include "exchange/server.h"

namespace quorvel::contract {

inline const StationsNamen kStation = NamenDerStation("M7", 3);
inline const StationsNamen kAndereStation = NamenDerStation("M7", 4);
inline const std::string kInstanz = kStation.InstanzName;
inline const std::string kAndereInstanz = kAndereStation.InstanzName;
inline const std::string kItemToPlc = kStation.Kanal.ItemToPlc;
inline const std::string kItemFromPlc = kStation.Kanal.ItemFromPlc;
inline const std::string kAnderesItem = kAndereStation.Kanal.ItemToPlc;
// The time-out passed to every call (TimerTimeOut 1): short, since a peer that cannot tell a
// value on its way from none waits it out.
inline constexpr std::int16_t kTimeOut = 1;

// An order record: the counter words `hoch` and `tief`, then 100 + j.
inline Wert Auftrag(Wert::ElementTyp typ, int hoch, int tief, int anzahl = 40) {
  Wert w = Wert::Feld(typ, anzahl);
  for (int j = 0; j < anzahl; ++j) w.SetzeElement(j, Wert::Long(100 + j));
  w.SetzeElement(0, Wert::Long(hoch));
  w.SetzeElement(1, Wert::Long(tief));
  return w;
}

template <class Peer>
class ServerContract : public ::testing::Test {
 protected:
  // One connection's objects, in the order the connection set-up creates them.
  struct Verbindung {
    std::shared_ptr<ServerHandle> handle;
    std::shared_ptr<StatusAccess> status;
    std::shared_ptr<DataAccess> daten;
  };

  Verbindung Verbinden() {
    Verbindung v;
    v.handle = server->CreateServerHandle();
    v.status = server->CreateStatusAccess();
    v.status->Start();
    v.daten = server->CreateDataAccess();
    v.daten->OpenAccess();
    return v;
  }
  // Subscribes to the data access's notifications; the names announced go to `angekuendigt`.
  void Abonnieren(DataAccess& daten) {
    daten.SetNotifyHandler([this](std::string item) { angekuendigt.push_back(std::move(item)); });
  }
  // Lets what is on its way arrive, then gives the pump one turn.
  void Runde() {
    peer.Settle();
    peer.Pump().DoEvents();
  }

  Peer peer;
  std::shared_ptr<CommServer> server = peer.Server();
  std::vector<std::string> angekuendigt;
};
TYPED_TEST_SUITE_P(ServerContract);

TYPED_TEST_P(ServerContract, EveryObjectGoesWithItsLastReferenceAndTakesItsHandlerAlong) {
  auto v = this->Verbinden();
  ASSERT_TRUE(v.handle && v.status && v.daten);
  auto marke = std::make_shared<int>(0);
  v.daten->SetNotifyHandler([marke](std::string) { ++*marke; });
  std::weak_ptr<ServerHandle> handle = v.handle;
  std::weak_ptr<StatusAccess> status = v.status;
  std::weak_ptr<DataAccess> daten = v.daten;
  std::weak_ptr<int> handler = marke;
  marke.reset();

  v.handle.reset();
  EXPECT_TRUE(handle.expired());
  v.daten.reset();
  EXPECT_TRUE(daten.expired());
  EXPECT_TRUE(handler.expired()) << "the released data access keeps its handler";
  v.status.reset();
  EXPECT_TRUE(status.expired());
}

TYPED_TEST_P(ServerContract, AWrittenRecordReadsBackAndReachesThePeer) {
  Wert gemischt = Wert::Feld(Wert::ElementTyp::Variant, 4);
  gemischt.SetzeElement(0, Wert::Integer(5));
  gemischt.SetzeElement(1, Wert::Long(70000));
  gemischt.SetzeElement(2, Wert::Double(1.5));
  gemischt.SetzeElement(3, Wert::Text("Prüfung"));
  const struct {
    const char* name;
    Wert wert;
    bool mit_text;  // refused by a peer that carries numbers only
  } zeilen[] = {
      {"IntegerRecord", Auftrag(Wert::ElementTyp::Integer, 5, 0), false},
      {"LongRecord", Auftrag(Wert::ElementTyp::Long, 1, 7), false},
      {"DoubleRecord", Auftrag(Wert::ElementTyp::Double, 0, 2), false},
      {"TextRecord", Wert::Feld(Wert::ElementTyp::Text, std::vector<Wert>{Wert::Text("a b")}),
       true},
      {"VariantRecord", gemischt, true},
  };
  auto v = this->Verbinden();
  Wert gespeichert;  // what the item holds after the row
  for (const auto& zeile : zeilen) {
    SCOPED_TRACE(zeile.name);
    if (zeile.mit_text && !TypeParam::kCarriesTexts) {
      EXPECT_THROW(v.daten->WriteValueWithTimeout(kItemFromPlc, kTimeOut, zeile.wert), Fehler);
    } else {
      v.daten->WriteValueWithTimeout(kItemFromPlc, kTimeOut, zeile.wert);
      gespeichert = zeile.wert;
    }
    EXPECT_EQ(v.daten->ReadItem(kItemFromPlc, kTimeOut), gespeichert);
    this->peer.Settle();
    EXPECT_EQ(this->peer.Stored(kItemFromPlc), gespeichert);
  }
}

TYPED_TEST_P(ServerContract, AValueFromElsewhereReadsAsThePeerHoldsIt) {
  auto v = this->Verbinden();
  const Wert satz = Auftrag(Wert::ElementTyp::Integer, 6, 0);
  this->peer.Publish(kItemToPlc, satz);
  this->peer.Settle();
  EXPECT_EQ(v.daten->ReadItem(kItemToPlc, kTimeOut), satz);
  // An item that holds no value reads as empty or fails at the time-out, never as an array.
  try {
    EXPECT_TRUE(v.daten->ReadItem(kAnderesItem, kTimeOut).IstLeer());
  } catch (const Fehler&) {
  }
}

TYPED_TEST_P(ServerContract, NotificationsComeOnlyThroughThePumpOncePerValue) {
  auto v = this->Verbinden();
  this->Abonnieren(*v.daten);
  v.daten->RegisterItem(kItemToPlc);
  this->Runde();
  this->angekuendigt.clear();

  this->peer.Publish(kItemToPlc, Auftrag(Wert::ElementTyp::Integer, 7, 0));
  // The value has reached the server's side (a peer that forwards it does so on its own
  // time) before it is read: neither its arrival nor the read notifies outside the pump.
  this->peer.Settle();
  v.daten->ReadItem(kItemToPlc, kTimeOut);
  this->peer.Settle();
  EXPECT_TRUE(this->angekuendigt.empty()) << "a notification ran outside the pump";
  this->peer.Pump().DoEvents();
  EXPECT_EQ(this->angekuendigt, std::vector<std::string>{kItemToPlc});
  this->Runde();
  EXPECT_EQ(this->angekuendigt.size(), 1u);
}

TYPED_TEST_P(ServerContract, OnlyItemsStillRegisteredAreAnnounced) {
  auto v = this->Verbinden();
  this->Abonnieren(*v.daten);
  v.daten->RegisterItem(kItemToPlc);
  v.daten->RegisterItem(kAnderesItem);
  v.daten->UnregisterItem(kAnderesItem);
  this->Runde();
  this->angekuendigt.clear();

  this->peer.Publish(kAnderesItem, Auftrag(Wert::ElementTyp::Integer, 1, 0));
  this->peer.Publish(kItemFromPlc, Auftrag(Wert::ElementTyp::Integer, 2, 0));
  this->peer.Publish(kItemToPlc, Auftrag(Wert::ElementTyp::Integer, 3, 0));
  this->Runde();
  EXPECT_EQ(this->angekuendigt, std::vector<std::string>{kItemToPlc});
}

TYPED_TEST_P(ServerContract, TheLatestHandlerAloneIsNotifiedAndAnEmptyOneEndsIt) {
  auto v = this->Verbinden();
  int erster = 0;
  v.daten->SetNotifyHandler([&](std::string) { ++erster; });
  this->Abonnieren(*v.daten);
  v.daten->RegisterItem(kItemToPlc);
  this->Runde();
  erster = 0;
  this->angekuendigt.clear();

  this->peer.Publish(kItemToPlc, Auftrag(Wert::ElementTyp::Integer, 8, 0));
  this->Runde();
  EXPECT_EQ(erster, 0);
  EXPECT_EQ(this->angekuendigt, std::vector<std::string>{kItemToPlc});

  v.daten->SetNotifyHandler(nullptr);
  this->peer.Publish(kItemToPlc, Auftrag(Wert::ElementTyp::Integer, 9, 0));
  this->Runde();
  EXPECT_EQ(this->angekuendigt.size(), 1u);
}

TYPED_TEST_P(ServerContract, TheErrorStatusIsThePeersForEachInstance) {
  auto v = this->Verbinden();
  this->peer.SetErrorStatus(kInstanz, Wert::Integer(52));
  this->peer.SetErrorStatus(kAndereInstanz, Wert::Integer(1));
  this->peer.Settle();
  EXPECT_EQ(v.status->ErrorStatus(kInstanz, kTimeOut).AlsInteger(), 52);
  EXPECT_EQ(v.status->ErrorStatus(kAndereInstanz, kTimeOut).AlsInteger(), 1);
  this->peer.SetErrorStatus(kInstanz, Wert::Integer(1));
  this->peer.Settle();
  EXPECT_EQ(v.status->ErrorStatus(kInstanz, kTimeOut).AlsInteger(), 1);
}

TYPED_TEST_P(ServerContract, AGonePeerFailsEveryCallWithAFehler) {
  auto v = this->Verbinden();
  v.daten->RegisterItem(kItemToPlc);
  this->peer.GoAway();
  EXPECT_THROW(this->server->CreateServerHandle(), Fehler);
  EXPECT_THROW(this->server->CreateStatusAccess(), Fehler);
  EXPECT_THROW(this->server->CreateDataAccess(), Fehler);
  EXPECT_THROW(v.status->ErrorStatus(kInstanz, kTimeOut), Fehler);
  EXPECT_THROW(v.daten->ReadItem(kItemToPlc, kTimeOut), Fehler);
  EXPECT_THROW(v.daten->WriteValueWithTimeout(kItemFromPlc, kTimeOut,
                                              Auftrag(Wert::ElementTyp::Integer, 1, 0)),
               Fehler);
  EXPECT_THROW(v.daten->RegisterItem(kAnderesItem), Fehler);
  // Unregistering may fail, or end the announcements on the adapter's side alone.
  try {
    v.daten->UnregisterItem(kItemToPlc);
  } catch (const Fehler&) {
  }
  // Ending the subscription and letting go of the objects still work.
  EXPECT_NO_THROW({
    v.daten->SetNotifyHandler(nullptr);
    v.handle.reset();
    v.daten.reset();
    v.status.reset();
  });
}

REGISTER_TYPED_TEST_SUITE_P(
    ServerContract, EveryObjectGoesWithItsLastReferenceAndTakesItsHandlerAlong,
    AWrittenRecordReadsBackAndReachesThePeer, AValueFromElsewhereReadsAsThePeerHoldsIt,
    NotificationsComeOnlyThroughThePumpOncePerValue, OnlyItemsStillRegisteredAreAnnounced,
    TheLatestHandlerAloneIsNotifiedAndAnEmptyOneEndsIt, TheErrorStatusIsThePeersForEachInstance,
    AGonePeerFailsEveryCallWithAFehler);

}  // namespace quorvel::contract
