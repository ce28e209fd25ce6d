// Language kit port: the language selection control that resolves language keys.
#pragma once

#include <string>

#include "base/wert.h"

namespace quorvel {

class LanguageSelect {
 public:
  LanguageSelect() = default;
  LanguageSelect(const LanguageSelect&) = delete;
  LanguageSelect& operator=(const LanguageSelect&) = delete;
  virtual ~LanguageSelect() = default;

  // The current language (property read by dispatch id 32); may raise a failure.
  virtual Wert CurrentLanguage() = 0;
  // "GetText": the key's text in the current language; may raise a failure.
  virtual std::string GetText(const std::string& key) = 0;
  // The lookup by dispatch id 34 (the heading key); may raise a failure.
  virtual std::string Lookup34(const std::string& key) = 0;
  // The event LanguageChange is delivered by the host, through the event pump, as a call of
  // QVL::VWLanguage_LanguageChange with the new language.
};

}  // namespace quorvel
