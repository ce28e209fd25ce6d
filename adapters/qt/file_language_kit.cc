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

bool LeseTabelle(const std::filesystem::path& datei, FileLanguageKit::Sprache& sprache) {
  CSimpleIniCaseA ini;
  ini.SetUnicode(true);
  if (ini.LoadFile(datei.string().c_str()) < 0) return false;
  sprache.code = datei.stem().string();
  sprache.name = ini.GetValue("Language", "Name", sprache.code.c_str());
  CSimpleIniCaseA::TNamesDepend keys;
  ini.GetAllKeys("Texts", keys);
  for (const auto& key : keys) {
    const char* text = ini.GetValue("Texts", key.pItem, nullptr);
    if (text != nullptr) sprache.texte[key.pItem] = text;
  }
  return true;
}

}  // namespace

bool FileLanguageKit::LoadFolder(const std::filesystem::path& folder, std::string& fehler) {
  std::error_code ec;
  std::vector<std::filesystem::path> dateien;
  for (const auto& eintrag : std::filesystem::directory_iterator(folder, ec)) {
    if (eintrag.path().extension() == ".ini") dateien.push_back(eintrag.path());
  }
  if (ec) {
    fehler = "cannot read the language folder " + folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(dateien.begin(), dateien.end());
  int gelesen = 0;
  for (const auto& datei : dateien) {
    Sprache sprache;
    if (!LeseTabelle(datei, sprache)) {
      fehler = "cannot read the language table " + datei.string();
      continue;
    }
    AddLanguage(std::move(sprache));
    ++gelesen;
  }
  if (gelesen == 0) {
    if (fehler.empty()) fehler = "no language table (*.ini) in " + folder.string();
    return false;
  }
  return true;
}

void FileLanguageKit::AddLanguage(Sprache sprache) {
  auto it = std::find_if(sprachen_.begin(), sprachen_.end(),
                         [&](const Sprache& s) { return s.code == sprache.code; });
  if (it != sprachen_.end()) {
    *it = std::move(sprache);
  } else {
    sprachen_.push_back(std::move(sprache));
  }
  if (aktuell_ < 0) aktuell_ = 0;
}

std::string FileLanguageKit::CurrentCode() const {
  return aktuell_ < 0 ? std::string() : sprachen_[static_cast<std::size_t>(aktuell_)].code;
}

bool FileLanguageKit::SetLanguage(const std::string& code) {
  for (std::size_t i = 0; i < sprachen_.size(); ++i) {
    if (sprachen_[i].code != code) continue;
    if (static_cast<int>(i) == aktuell_) return true;
    aktuell_ = static_cast<int>(i);
    emit LanguageChanged(static_cast<qint32>(i + 1));
    return true;
  }
  return false;
}

std::string FileLanguageKit::Text(const std::string& key) const {
  if (aktuell_ < 0) return key;
  const auto& texte = sprachen_[static_cast<std::size_t>(aktuell_)].texte;
  auto it = texte.find(key);
  return it == texte.end() ? key : it->second;
}

Wert FileLanguageKit::CurrentLanguage() { return Wert::Long(aktuell_ + 1); }

}  // namespace quorvel::qt
