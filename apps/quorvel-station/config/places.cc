/*
 * Resolves where the station program keeps its files and which language it starts in.
 * ReadEnvironment gathers the surroundings into a plain Environment, and ComponentFolder and
 * LanguagesFolder decide from that and their string argument alone, so tests can pass in made-up
 * surroundings. ChooseFolders joins the three and writes the results back into Options. The
 * language choice is separate: SystemLanguages gives the wishes that StartLanguage can match
 * against table codes.
 */
#include "config/places.h"

#include <pwd.h>
#include <unistd.h>

#include <QLocale>
#include <QStringList>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "config/options.h"
#include "posix.h"

namespace quorvel::station {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string HomeFromPasswordDatabase() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// "de_DE" and "de-de" alike: lower case, "-" for "_".
std::string Uniform(std::string code) {
  for (char& c : code) {
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

}  // namespace

Environment ReadEnvironment() {
  Environment u;
  u.exe_folder = posix::ExecutableLocation().Folder();
  std::error_code ec;
  // The error_code overload does not throw: a marker that cannot be looked up counts as no build
  // tree.
  u.build_tree = std::filesystem::is_regular_file(u.exe_folder / kBuildTreeMarker, ec);
  u.xdg_state_home = Variable("XDG_STATE_HOME");
  u.home = Variable("HOME");
  // An empty HOME counts like an unset one, since Variable gives "" for both.
  if (u.home.empty()) u.home = HomeFromPasswordDatabase();
  return u;
}

std::filesystem::path ComponentFolder(const std::string& dir, const Environment& u) {
  if (!dir.empty()) return dir;
  if (u.build_tree) return u.exe_folder;
  // An unset variable gives an empty path, which is not absolute, so it falls through like a
  // relative one.
  const std::filesystem::path state(u.xdg_state_home);
  if (state.is_absolute()) return state / "quorvel";
  const std::filesystem::path home(u.home);
  if (home.is_absolute()) return home / ".local" / "state" / "quorvel";
  return {};
}

std::filesystem::path LanguagesFolder(const std::string& languages, const Environment& u) {
  if (!languages.empty()) return languages;
  if (u.build_tree) return u.exe_folder / "languages";
  return (u.exe_folder / QUORVEL_LANGUAGES_FROM_BIN).lexically_normal();
}

std::string StartLanguage(const std::vector<std::string>& wishes,
                          const std::vector<std::string>& codes) {
  const auto table = [&](const std::string& wish) -> std::string {
    for (const std::string& code : codes) {
      if (Uniform(code) == wish) return code;
    }
    return "";
  };
  for (const std::string& w : wishes) {
    const std::string wish = Uniform(w);
    if (wish.empty()) continue;
    if (std::string code = table(wish); !code.empty()) return code;
    // "de-at" is cut to "de" before the next wish is tried, so {"en-GB", "de-DE"} gives "en" with
    // tables de and en. Without a "-", find gives npos and the whole wish is looked up again.
    if (std::string code = table(wish.substr(0, wish.find('-'))); !code.empty()) return code;
  }
  return "en";
}

std::vector<std::string> SystemLanguages() {
  std::vector<std::string> wishes;
  for (const QString& name : QLocale::system().uiLanguages()) wishes.push_back(name.toStdString());
  return wishes;
}

bool ChooseFolders(Options& o, std::string& error) {
  const Environment environment = ReadEnvironment();
  o.dir = ComponentFolder(o.dir, environment).string();
  o.languages = LanguagesFolder(o.languages, environment).string();
  if (!o.dir.empty()) return true;
  error =
      "no folder for the settings and the logs: neither XDG_STATE_HOME nor HOME is an "
      "absolute path; name one with --dir";
  return false;
}

}  // namespace quorvel::station
