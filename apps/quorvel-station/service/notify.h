// The host's word to systemd (sd_notify): started, alive, reloading, stopping. Without a service
// manager listening (no NOTIFY_SOCKET) each call does nothing.
#pragma once

#include <string>

namespace quorvel::station {

// Every station's Init has run: the service counts as started (READY=1).
void NotifyReady();
// A sign of life for the watchdog (WATCHDOG=1).
void NotifyWatchdog();
// A reload of the configuration begins (RELOADING=1); NotifyReady tells its end.
void NotifyReloading();
// The teardown begins (STOPPING=1).
void NotifyStopping();
// What systemctl status shows of the service (STATUS=text).
void NotifyStatus(const std::string& text);

}  // namespace quorvel::station
