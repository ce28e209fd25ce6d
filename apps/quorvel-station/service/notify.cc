#include "service/notify.h"

#include <systemd/sd-daemon.h>

namespace quorvel::station {

void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace quorvel::station
