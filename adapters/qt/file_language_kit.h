// The host's language kit: language tables as ini files, one per language, and the
// language selection the component reads its texts from.
#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "display/language.h"

namespace quorvel::qt {

// A table file is named after its language code (en.ini, de.ini) and holds
//   [Language]  Name = English
//   [Texts]     @Vantrel.System.1 = Communication
// Keys are case-sensitive. A key without a text in the current language reads as the key
// itself, so a missing entry is visible on the panel rather than blank.
class FileLanguageKit : public QObject, public LanguageSelect {
  Q_OBJECT
 public:
  struct Language {
    std::string code;
    std::string name;
    std::map<std::string, std::string> texts;
  };

  FileLanguageKit() = default;

  // Reads every *.ini file of `folder`, in the order of their codes. Returns false with a
  // message in `error` when the folder holds no readable table; tables read before a bad
  // file stay. The first language read becomes current when none is.
  bool LoadFolder(const std::filesystem::path& folder, std::string& error);
  // Adds or replaces one language (tests, and hosts with tables of their own).
  void AddLanguage(Language language);

  const std::vector<Language>& Languages() const { return languages_; }
  // The current language's code; empty when there is none.
  std::string CurrentCode() const;
  // Makes `code` current and raises LanguageChanged when it differs from the current one.
  // Returns false, changing nothing, for an unknown code.
  bool SetLanguage(const std::string& code);
  // The key's text in the current language, or the key itself.
  std::string Text(const std::string& key) const;

  // LanguageSelect: the current language is its position in Languages(), from 1 (0 when
  // there is none); "GetText" and HeadingText both give Text(key). They never fail.
  Wert CurrentLanguage() override;
  std::string GetText(const std::string& key) override { return Text(key); }
  std::string HeadingText(const std::string& key) override { return Text(key); }

 signals:
  // Raised on the user-interface thread right after the language has changed. Labels with
  // a key follow it directly; the host hands it to the controls queued, through the event
  // loop, as the kit's event LanguageChange.
  void LanguageChanged(qint32 language);

 private:
  std::vector<Language> languages_;
  int current_ = -1;  // index into languages_
};

}  // namespace quorvel::qt
