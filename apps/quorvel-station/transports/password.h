// The MQTT password as the host takes it: out of the environment at once, so that no child
// (the log viewer and whatever it starts) inherits it, or from a file only its owner may read.
#pragma once

#include <string>

namespace quorvel::station {

// The environment variable that may hold the MQTT password.
inline constexpr const char* kPasswordVariable = "QUORVEL_MQTT_PASSWORD";

// Takes QUORVEL_MQTT_PASSWORD out of the environment: its value is overwritten in place (so
// that /proc/PID/environ shows it no more) and the variable removed. Returns the value taken
// last (empty when the variable was never set). main calls it first thing, before any thread
// or child exists; later calls find the variable gone and return the same value.
const std::string& TakePasswordFromEnvironment();
// Forgets the password taken, as if the variable had never been set (tests start from it).
void ForgetPasswordForTesting();

// The password from the first line of `file`. Refused with a message that names the file and,
// where it is the cause, its mode (never the content): a file that is not regular, one that
// its group or others may read or write ("has mode 0644: it must be readable by its owner
// only, chmod 600"), one that cannot be read, one whose first line is empty.
bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error);

// The password for --server: from `file` when one is named, else from the environment as
// TakePasswordFromEnvironment took it.
bool HostPassword(const std::string& file, std::string& password, std::string& error);

}  // namespace quorvel::station
