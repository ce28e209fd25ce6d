// Language kit port: the language selection control that resolves language keys.
#pragma once

#include <string>

#include "base/wert.h"

namespace quorvel {

// Keys are texts such as "@Vantrel.Status.5". Each lookup may raise a failure (Fehler), which
// the caller takes; the kit keeps nothing of the caller's arguments.
class LanguageSelect {
 public:
  LanguageSelect() = default;
  LanguageSelect(const LanguageSelect&) = delete;
  LanguageSelect& operator=(const LanguageSelect&) = delete;
  virtual ~LanguageSelect() = default;

  // The current language (the kit's property by dispatch id 32): a number that tells the
  // kit's languages apart and converts to a Long. The component hands it to the language
  // change handler and never looks at it otherwise.
  virtual Wert CurrentLanguage() = 0;
  // "GetText": the key's text in the current language; a key without a text there reads as
  // the key itself.
  virtual std::string GetText(const std::string& key) = 0;
  // The heading key's text in the current language (the kit's lookup by dispatch id 34), by
  // the same rule as GetText.
  virtual std::string HeadingText(const std::string& key) = 0;
  // The event LanguageChange is delivered by the host, through the event pump, as a call of
  // QVL::VWLanguage_LanguageChange with the new language.
};

}  // namespace quorvel
