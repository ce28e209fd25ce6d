/*
 * Turns a colour value into a fixed English name, or into hex text for a value without one.
 */
#include "panels/colour_name.h"

#include <cstdio>

#include "model/widgets.h"

namespace quorvel::station {

std::string ColourName(std::uint32_t colour) {
  switch (colour) {
    case kSchwarz:
      return "black";
    case kGruen:
      return "green";
    case kGelb:
      return "yellow";
    case kDunkelrot:
      return "dark-red";
    case kRot:
      return "red";
    default: {
      char text[16];
      // Ten characters and the terminator, so the 16 bytes suffice.
      std::snprintf(text, sizeof text, "&H%08X", colour);
      return text;
    }
  }
}

}  // namespace quorvel::station
