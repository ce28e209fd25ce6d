// The failure numbers and the source the Modbus adapter raises with, and the length its
// descriptions are cut to.
#pragma once

#include <string>

#include "base/text.h"

namespace quorvel::modbus {

// The source of every failure the adapter raises.
inline constexpr const char* kSource = "quorvel-modbus";
// A request that the PLC did not answer, answered with an exception, or could not be sent.
inline constexpr int kControllerFailure = 1;
// A description of a PLC's failure is cut to this many characters: it names the PLC, the
// request and the cause first, and a status line or a report keeps it whole.
inline constexpr std::size_t kDescriptionCharacters = 200;

inline std::string CutDescription(std::string text) {
  text.resize(ZeichenAnfang(text, kDescriptionCharacters));
  return text;
}

}  // namespace quorvel::modbus
