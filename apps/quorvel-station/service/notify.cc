/*
 * Hands each state to sd_notify as text; the 0 keeps NOTIFY_SOCKET set, so that later calls still
 * reach systemd.
 */
#include "service/notify.h"

#include <systemd/sd-daemon.h>

namespace quorvel::station {

void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }
void NotifyReloading() { sd_notify(0, "RELOADING=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }
void NotifyStatus(const std::string& text) { sd_notify(0, ("STATUS=" + text).c_str()); }

}  // namespace quorvel::station
