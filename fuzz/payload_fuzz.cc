// The MQTT payload decoder on fuzzed text: an item payload decodes or is refused with 13 or 6;
// what decodes encodes again to a payload that decodes to the same array. A status payload
// decodes or is refused the same way, and its number's decimal text decodes to the number.
#include <string>

#include "fuzz_target.h"
#include "payload.h"

QUORVEL_FUZZ_TARGET(payload) {
  using namespace quorvel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Wert feld;
  if (fuzz::Versuche([&] { feld = mqtt::ItemValue(text, text.size()); }, {13, 6})) {
    fuzz::Pruefe(feld.IstFeld(), "an item payload decoded to no array");
    std::string wieder;
    fuzz::Pruefe(fuzz::Versuche([&] { wieder = mqtt::ItemText(feld); }, {}),
                 "a decoded array does not encode");
    Wert nochmal;
    fuzz::Pruefe(fuzz::Versuche([&] { nochmal = mqtt::ItemValue(wieder, wieder.size()); }, {}),
                 "an encoded array does not decode: " + wieder);
    fuzz::Pruefe(nochmal == feld, "an array changed on its way through the payload: " + wieder);
  }
  std::int32_t status = 0;
  if (fuzz::Versuche([&] { status = mqtt::StatusValue(text); }, {13, 6})) {
    std::int32_t wieder = 0;
    fuzz::Pruefe(fuzz::Versuche([&] { wieder = mqtt::StatusValue(std::to_string(status)); }, {}) &&
                     wieder == status,
                 "a status does not decode from its own decimal text");
  }
  return 0;
}
