// The server's announcement of an item: a transfer to the controller for that item.
#include <string>

#include "base/trap.h"
#include "display/log.h"
#include "exchange/transfer.h"
#include "model/qvl.h"
#include "settings/m_global.h"

namespace quorvel {

void QVL::KMX_ObjDataAccess_Notify(std::string Item) {
  const KennzahlenBereich bereich(kennzahlen_);
  const std::string& tag = notify_tag_;
  Trap trap(MGlobal::Melden(tag, ""));
  trap([&] { Ox_Modul::SchreibeLogZeile("KMX_ObjDataAccess_Notify", "T", 2, Instanz_, tag); });
  // No filter here: the transfer itself does nothing but trace unless the link is good.
  trap([&] {
    Ox_Modul::DatenKMXtoPLC(Item, KMX_ObjDataAccess_.get(), Instanz_, Kanaele_,
                            panel_.VWLanguage.get(), tag);
  });
}

}  // namespace quorvel
