// The text an item and a status carry on the broker: items as JSON arrays with their element
// type, the error status as plain decimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/wert.h"

namespace quorvel::mqtt {

// The source named in every failure of the MQTT adapter.
inline constexpr const char* kSource = "quorvel-mqtt";

// The largest payload an item or status may have; a larger one is not parsed.
inline constexpr std::size_t kMaxPayload = 1 << 20;
// The longest status payload kept: blanks around a sign and the digits of a 32-bit number fit
// in it; a longer one is no number this adapter could take, and only its length is kept.
inline constexpr std::size_t kMaxStatusPayload = 32;

// The longest failure description of a payload, in characters.
inline constexpr std::size_t kMaxDescription = 200;

// `text` cut to kMaxDescription characters (with "..." after a cut), control characters and
// bytes of no UTF-8 sequence shown as ?: a description that echoes input stays readable.
std::string CutDescription(const std::string& text);

// {"type":"i16","values":[1,2,3]}: i16 for an Integer array, i32 for Long, f64 for Double. An
// array of variants takes the narrowest type that holds all its elements. Raises 13 for a
// value that is no array, for texts and for numbers that are not finite, 6 for an element
// out of its type's range; the description says which element.
std::string ItemText(const Wert& array);

// The array an item's payload describes, typed by its "type". Raises 13 for malformed JSON, an
// unknown type, a missing "values" array or an element of the wrong kind, 6 for an element
// out of its type's range, 13 for a payload above kMaxPayload (`length` is the size the
// broker delivered; `text` may then be empty).
Wert ItemValue(const std::string& text, std::size_t length);

// The integer of a status payload: optional blanks, an optional sign, decimal digits, within
// 32 bits. Raises 13 with the text in the description otherwise (6 beyond 32 bits).
std::int32_t StatusValue(const std::string& text);

}  // namespace quorvel::mqtt
