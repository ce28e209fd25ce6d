// The names of the lamp's colours, as the status lines and /status show them.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::station {

// black, green, yellow, dark-red, red, or the colour's hex value (&H00C0C0C0).
std::string ColourName(std::uint32_t colour);

}  // namespace quorvel::station
