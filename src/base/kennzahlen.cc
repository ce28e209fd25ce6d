/*
 * Keeps one pointer to the figures being counted; a KennzahlenBereich swaps in its own and
 * restores the previous one, so nested scopes must end in reverse order.
 */
#include "base/kennzahlen.h"

namespace quorvel {

namespace {
Kennzahlen* laufende = nullptr;
}  // namespace

Kennzahlen* LaufendeKennzahlen() { return laufende; }

void Zaehle(std::int64_t Kennzahlen::*feld) {
  if (laufende != nullptr) ++(laufende->*feld);
}

KennzahlenBereich::KennzahlenBereich(Kennzahlen& kennzahlen) : vorher_(laufende) {
  laufende = &kennzahlen;
}

KennzahlenBereich::~KennzahlenBereich() { laufende = vorher_; }

}  // namespace quorvel
