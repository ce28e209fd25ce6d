// Creation, members, late calls and teardown of the control.
#include "model/qvl.h"

#include <utility>

#include "base/fehler.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "exchange/server.h"
#include "exchange/variables.h"
#include "model/component_location.h"
#include "settings/m_global.h"

namespace quorvel {

QVL::QVL(Platform platform, Panel panel)
    : platform_(std::move(platform)), panel_(std::move(panel)) {
  Instanz_.Kennung = "Quorvel";
  Instanz_.Welt = &platform_;
  takt_tag_ = Instanz_.Kennung + ".Timer_Timer";
  notify_tag_ = Instanz_.Kennung + ".KMX_ObjDataAccess_Notify";
}

QVL::~QVL() {
  // No member is active while the host destroys the control: a failure of the first steps is
  // reported under the destruction's own tag.
  Abbau(Instanz_.Kennung + ".UserControl_Terminate");
  *lebt_ = false;
  try {
    if (KMX_ObjDataAccess_) KMX_ObjDataAccess_->SetNotifyHandler(nullptr);
  } catch (...) {
  }
}

std::string QVL::SettingsFile() const {
  const ComponentLocation& ort = Objekt(platform_.location);
  return (ort.Folder() / (ort.BaseName() + ".ini")).string();
}

std::int32_t QVL::AbsoluteHoehe() {
  const KennzahlenBereich bereich(kennzahlen_);
  Trap trap(MGlobal::Melden(Instanz_.Kennung + ".AbsoluteHoeheGet"));
  std::int32_t hoehe = 0;
  trap([&] { hoehe = Instanz_.AbsoluteHoehe; });
  return hoehe;
}

void QVL::Start(Flag) {}

void QVL::Refresh(Flag) {}

void QVL::Terminate(Flag) { Abbau(Instanz_.Kennung + ".Terminate"); }

void QVL::Abbau(const std::string& prozedur) {
  const KennzahlenBereich bereich(kennzahlen_);
  // The first three steps run as one statement: a failure there ends the teardown.
  Trap trap(MGlobal::Melden(prozedur));
  bool ok = trap([&] {
    Instanz_.Beenden = kWahr;
    Objekt(panel_.Timer).SetEnabled(false);
    Variablen().WriteVariable(Instanz_.VarZustand, Wert::Integer(0));
  });
  if (!ok) return;

  VerbindungFreigeben();
  Instanz_.Verbunden = kFalsch;
}

void QVL::VerbindungFreigeben() {
  if (Instanz_.Verbunden != kWahr) return;
  // Whatever can be released is released: a failing step is skipped without a report, so an
  // object that no longer answers, or one that is already gone, does not keep the others.
  Trap ignorieren(Ignorieren());
  const int anzahl = Instanz_.AnzahlKanaele;
  for (int k = 1; k <= anzahl; ++k) {
    ignorieren([&] { Objekt(KMX_ObjDataAccess_).UnregisterItem(Kanaele_(k).ItemToPlc); });
  }
  ignorieren([&] { Instanz_.ServerObjekt.reset(); });
  ignorieren([&] { SetzeDatenzugriff(nullptr); });
  ignorieren([&] { Instanz_.ServerStatusObjekt.reset(); });
}

void QVL::SetzeDatenzugriff(std::shared_ptr<DataAccess> zugriff) {
  // The member lets go of the old object first, so that it is released even when ending its
  // events fails; a late event of it finds the member changed and is dropped.
  std::shared_ptr<DataAccess> alt = std::exchange(KMX_ObjDataAccess_, std::move(zugriff));
  if (alt) alt->SetNotifyHandler(nullptr);
  alt.reset();
  if (!KMX_ObjDataAccess_) return;
  // The subscription belongs to the member: events of an object that is no longer the
  // control's, or that arrive after the control is gone, are dropped.
  DataAccess* quelle = KMX_ObjDataAccess_.get();
  std::weak_ptr<bool> lebt = lebt_;
  KMX_ObjDataAccess_->SetNotifyHandler([this, quelle, lebt](std::string item) {
    std::shared_ptr<bool> l = lebt.lock();
    if (!l || !*l || KMX_ObjDataAccess_.get() != quelle) return;
    KMX_ObjDataAccess_Notify(std::move(item));
  });
}

Wert QVL::Invoke(std::int32_t dispid, const std::vector<Wert>& args) {
  const KennzahlenBereich bereich(kennzahlen_);
  Trap trap(MGlobal::Melden(Instanz_.Kennung + ".Invoke"));
  Wert ergebnis;
  trap([&] {
    auto wert_flag = [&](std::size_t i) -> Flag {
      if (args.size() <= i) Raise(kFehlerUngueltigerAufruf);
      return args[i].AlsFlag() ? kWahr : kFalsch;
    };
    switch (dispid) {
      case kDispIdInit: {
        if (args.size() != 4) Raise(kFehlerUngueltigerAufruf);
        // One conversion after the other, so that the first bad argument is the one reported.
        const std::int16_t nummer = args[0].AlsInteger();
        const std::int16_t maschine = args[1].AlsInteger();
        const std::string mb = args[2].AlsText();
        Init(nummer, maschine, mb, wert_flag(3));
        break;
      }
      case kDispIdAbsoluteHoehe:
        ergebnis = Wert::Long(AbsoluteHoehe());
        break;
      case kDispIdStart:
        Start(wert_flag(0));
        break;
      case kDispIdRefresh:
        Refresh(wert_flag(0));
        break;
      case kDispIdTerminate:
        Terminate(wert_flag(0));
        break;
      default:
        Raise(kFehlerMethodeFehlt);
    }
  });
  return ergebnis;
}

}  // namespace quorvel
