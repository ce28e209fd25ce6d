// MService: reading and writing entries of the component's settings file.
#pragma once

#include <cstdint>
#include <string>

#include "base/wert.h"
#include "settings/message_box.h"

namespace quorvel::MService {

// The title of the message boxes.
inline constexpr const char* kTitel = "OX_Quorvel";

// The entry as a 16-bit integer; -1 when the file, the section or the entry is missing.
// With `ShowError` a result of -1 shows a message box. Sections and keys match whatever
// their case. Never raises: own failures are reported and give 0.
std::int16_t LoadIniInteger(std::string Section, std::string Entry, std::string File,
                            bool ShowError, MessageBox* box);

// The entry as text, at most 254 characters, blanks around it and matching quotes removed;
// empty when missing. With `ShowError` an empty result shows a message box. Never raises.
std::string LoadIniString(std::string Section, std::string Entry, std::string File, bool ShowError,
                          MessageBox* box);

// Writes the value as the entry's text (numbers with a point, flags "true"/"false", text
// trimmed), creating file, section or entry as needed and keeping every other line. Another
// type shows "Ini Save:  wrong data type" and writes nothing. Returns an Integer in a Wert:
// non-zero when the file was written. Never raises.
Wert SaveIni(Wert Value, std::string Section, std::string Entry, std::string File, MessageBox* box);

}  // namespace quorvel::MService
