#include "base/text.h"

namespace quorvel {
namespace {

bool IstFolgebyte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char GrossAsciiZeichen(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// The capital of a small letter of the Latin (up to Latin Extended-A), Greek and Cyrillic
// alphabets; every other character stands for itself.
char32_t GrossZeichen(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return U'I';
    if (c == 0x17F) return U'S';
    if (c == 0x138 || c == 0x149 || c == 0x178) return c;
    // Pairs of capital and small letter: the capital on the even code point, except in
    // the two runs from U+0139 and U+0179, where it is on the odd one.
    const bool ungerade_gross = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    return (c % 2 == 1) != ungerade_gross ? c - 1 : c;
  }
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

std::string GrossAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = GrossAsciiZeichen(c);
  return out;
}

bool GleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (GrossAsciiZeichen(a[i]) != GrossAsciiZeichen(b[i])) return false;
  }
  return true;
}

std::string Gross(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && IstFolgebyte(text[i + 1])) {
      const char32_t c =
          (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      const char32_t g = GrossZeichen(c);
      if (g < 0x80) {
        out += static_cast<char>(g);
      } else {
        out += static_cast<char>(0xC0 | (g >> 6));
        out += static_cast<char>(0x80 | (g & 0x3F));
      }
      ++i;
    } else {
      out += static_cast<char>(b < 0x80 ? GrossZeichen(b) : b);
    }
  }
  return out;
}

std::size_t ZeichenAnfang(std::string_view text, std::size_t n) {
  std::size_t zeichen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IstFolgebyte(text[i])) continue;
    if (zeichen == n) return i;
    ++zeichen;
  }
  return text.size();
}

std::size_t ZeichenGrenze(std::string_view text, std::size_t pos) {
  while (pos > 0 && pos < text.size() && IstFolgebyte(text[pos])) --pos;
  return pos;
}

}  // namespace quorvel
