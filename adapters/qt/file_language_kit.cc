/*
 * Turns a folder of ini files into an ordered list of languages and answers text lookups from the
 * current one. LoadFolder sorts the files, ReadTable parses each into a Language, and AddLanguage
 * stores it. The list and the index current_ are the shared state. Entries are replaced in place
 * or appended, so the index stays valid and a language keeps its number. SetLanguage moves the
 * index and signals the change.
 */
#include "file_language_kit.h"

// The tables are UTF-8 and read as bytes: no wide-character conversion is needed.
#define SI_NO_CONVERSION
// Debian's header keeps its template bodies behind SI_IMPLEMENTATION; use it header-only.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <system_error>

namespace quorvel::qt {

namespace {

bool ReadTable(const std::filesystem::path& file, FileLanguageKit::Language& language) {
  CSimpleIniCaseA ini;
  ini.SetUnicode(true);
  // Negative results are SimpleIni's errors; its success codes are zero or above.
  if (ini.LoadFile(file.string().c_str()) < 0) return false;
  language.code = file.stem().string();
  language.name = ini.GetValue("Language", "Name", language.code.c_str());
  CSimpleIniCaseA::TNamesDepend keys;
  ini.GetAllKeys("Texts", keys);
  for (const auto& key : keys) {
    const char* text = ini.GetValue("Texts", key.pItem, nullptr);
    if (text != nullptr) language.texts[key.pItem] = text;
  }
  return true;
}

}  // namespace

bool FileLanguageKit::LoadFolder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // A folder that can't be opened sets ec and yields an end iterator, so the loop is skipped and
  // the check below reports it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".ini") files.push_back(entry.path());
  }
  if (ec) {
    error = "cannot read the language folder " + folder.string() + ": " + ec.message();
    return false;
  }
  // Directory order is unspecified; sorting fixes both the numbering and which language becomes
  // current first.
  std::sort(files.begin(), files.end());
  int read_ok = 0;
  for (const auto& file : files) {
    Language language;
    if (!ReadTable(file, language)) {
      // The message stays set even when another table loads and the result is true.
      error = "cannot read the language table " + file.string();
      continue;
    }
    AddLanguage(std::move(language));
    ++read_ok;
  }
  if (read_ok == 0) {
    if (error.empty()) error = "no language table (*.ini) in " + folder.string();
    return false;
  }
  return true;
}

void FileLanguageKit::AddLanguage(Language language) {
  auto it = std::find_if(languages_.begin(), languages_.end(),
                         [&](const Language& s) { return s.code == language.code; });
  if (it != languages_.end()) {
    *it = std::move(language);
  } else {
    languages_.push_back(std::move(language));
  }
  if (current_ < 0) current_ = 0;
}

std::string FileLanguageKit::CurrentCode() const {
  return current_ < 0 ? std::string() : languages_[static_cast<std::size_t>(current_)].code;
}

bool FileLanguageKit::SetLanguage(const std::string& code) {
  for (std::size_t i = 0; i < languages_.size(); ++i) {
    if (languages_[i].code != code) continue;
    if (static_cast<int>(i) == current_) return true;
    // Moved before the signal, so directly connected slots already read the new texts.
    current_ = static_cast<int>(i);
    emit LanguageChanged(static_cast<qint32>(i + 1));
    return true;
  }
  return false;
}

std::string FileLanguageKit::Text(const std::string& key) const {
  if (current_ < 0) return key;
  const auto& texts = languages_[static_cast<std::size_t>(current_)].texts;
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

// An index of -1 gives 0, index 1 gives 2.
Wert FileLanguageKit::CurrentLanguage() { return Wert::Long(current_ + 1); }

}  // namespace quorvel::qt
