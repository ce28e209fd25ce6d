// Where quorvel-station keeps its component folder and finds its tables, and the language it
// starts in.
#include "config/places.h"

#include <gtest/gtest.h>

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// Surroundings of an installed program: build_tree keeps its default false and xdg_state_home
// stays empty, so ComponentFolder falls to the home unless a test sets more.
Environment Installed() {
  Environment u;
  u.exe_folder = "/usr/bin";
  u.home = "/home/anna";
  return u;
}

// Keeps the home of Installed, so an expected build folder shows that build_tree is asked before
// the home.
Environment BuildTree() {
  Environment u = Installed();
  u.exe_folder = "/src/quorvel/build/default/apps/quorvel-station";
  u.build_tree = true;
  return u;
}

TEST(PlacesTest, TheComponentFolderIsDirElseTheBuildTreeElseTheUsersStateFolder) {
  struct Case {
    const char* name;
    std::string dir;
    Environment environment;
    std::string xdg_state_home;
    std::string home;
    fs::path folder;
  };
  // The rows for --dir and the build tree also carry a usable home, so they check the order of the
  // choices and not just each result. An empty folder is the expected answer when neither variable
  // is absolute.
  const Case cases[] = {
      {"--dir", "/plant/station", Installed(), "/x", "/home/anna", "/plant/station"},
      {"--dir, relative", "here", BuildTree(), "", "/home/anna", "here"},
      {"the build tree", "", BuildTree(), "/x", "/home/anna", BuildTree().exe_folder},
      {"XDG_STATE_HOME", "", Installed(), "/var/state", "/home/anna", "/var/state/quorvel"},
      {"no XDG_STATE_HOME", "", Installed(), "", "/home/anna", "/home/anna/.local/state/quorvel"},
      {"a relative XDG_STATE_HOME is ignored", "", Installed(), "state", "/home/anna",
       "/home/anna/.local/state/quorvel"},
      {"no home", "", Installed(), "", "", ""},
      {"a relative home", "", Installed(), "", "anna", ""},
  };
  for (const Case& f : cases) {
    SCOPED_TRACE(f.name);
    Environment u = f.environment;
    // The row's two strings replace those of the helper, so the home set by Installed does not
    // leak into the rows without one.
    u.xdg_state_home = f.xdg_state_home;
    u.home = f.home;
    EXPECT_EQ(ComponentFolder(f.dir, u), f.folder);
  }
}

TEST(PlacesTest, TheTablesAreNamedElseBesideTheBuildTreesExecutableElseInstalled) {
  EXPECT_EQ(LanguagesFolder("/plant/texts", Installed()), fs::path("/plant/texts"));
  EXPECT_EQ(LanguagesFolder("", BuildTree()), BuildTree().exe_folder / "languages");
  // Paths compare element by element, so this also needs ".." resolved: /usr/bin joined with
  // ../share/quorvel/languages must come out without "bin/..".
  EXPECT_EQ(LanguagesFolder("", Installed()), fs::path("/usr/share/quorvel/languages"));
  Environment opt = Installed();
  opt.exe_folder = "/opt/quorvel/bin";
  EXPECT_EQ(LanguagesFolder("", opt), fs::path("/opt/quorvel/share/quorvel/languages"));
}

TEST(PlacesTest, StartsInTheUsersFirstLanguageThatHasATableElseEnglish) {
  const std::vector<std::string> de_en = {"de", "en"};
  const struct {
    const char* name;
    std::vector<std::string> wishes;
    std::vector<std::string> codes;
    std::string code;
  } cases[] = {
      {"the language of a region", {"de-DE", "de", "en-US"}, de_en, "de"},
      {"the language alone", {"de"}, de_en, "de"},
      {"an underscore and capitals", {"DE_at"}, de_en, "de"},
      {"the first wish with a table", {"fr-FR", "fr", "de-CH"}, de_en, "de"},
      {"English wished before German", {"en-GB", "de-DE"}, de_en, "en"},
      {"no table for any wish", {"fr-FR", "it"}, de_en, "en"},
      {"the C locale", {"C"}, de_en, "en"},
      {"no wishes", {}, de_en, "en"},
      {"an empty wish", {"", "de"}, de_en, "de"},
      {"a table for the region", {"pt-BR", "pt"}, {"en", "pt", "pt_BR"}, "pt_BR"},
      {"the region's table wins over the language's", {"pt-BR"}, {"pt", "pt-br"}, "pt-br"},
      {"no English table", {"fr"}, {"de"}, "en"},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    // The answer is compared in the spelling of `codes`: "pt-BR" finds "pt_BR" and returns it with
    // the underscore. With only a "de" table, the wish "fr" still gives "en", the fixed last
    // resort.
    EXPECT_EQ(StartLanguage(f.wishes, f.codes), f.code);
  }
}

}  // namespace
}  // namespace quorvel::station
