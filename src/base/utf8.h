// UTF-8 text counted in characters: a character is a lead byte with the continuation bytes
// after it, so a position found here never splits a sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The byte position at which character `n` (counted from 0) starts; the text's size when the
// text has no more than `n` characters. A stray continuation byte belongs to the character
// before it.
inline std::size_t ZeichenAnfang(std::string_view text, std::size_t n) {
  std::size_t zeichen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (zeichen == n) return i;
    ++zeichen;
  }
  return text.size();
}

}  // namespace quorvel
