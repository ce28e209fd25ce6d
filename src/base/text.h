// Text helpers shared by the component and its adapters: capitals, case-blind comparison
// and steps through UTF-8 text by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The text with its ASCII letters as capitals; every other byte stands as it is.
std::string GrossAscii(std::string_view text);

// Equal but for the case of ASCII letters (the settings file's sections and keys, markers
// such as a log line's kind).
bool GleichOhneFall(std::string_view a, std::string_view b);

// The text in the upper-case form in which item names are compared: ASCII letters and the
// two-byte small letters of the Latin (up to Latin Extended-A), Greek and Cyrillic alphabets
// become capitals; every other byte, valid or not, is kept as it stands.
std::string Gross(std::string_view text);

// The byte position at which character `n` (counted from 0) starts; the text's size when the
// text has no more than `n` characters. A stray continuation byte belongs to the character
// before it.
std::size_t ZeichenAnfang(std::string_view text, std::size_t n);

// The start of the character that byte `pos` belongs to: `pos` itself, or the lead byte
// before its continuation bytes (0 when there is none). A cut there never splits a sequence.
std::size_t ZeichenGrenze(std::string_view text, std::size_t pos);

}  // namespace quorvel
