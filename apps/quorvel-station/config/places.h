// Where quorvel-station keeps its component folder and finds its language tables, and the
// language it starts in, from the command line and the process's surroundings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::station {

// The file that CMake writes beside the executables of the build tree, and that no install
// copies: where it stands, the program runs from its build tree.
inline constexpr const char kBuildTreeMarker[] = "quorvel-build-tree";

// What the folders are chosen from.
struct Environment {
  std::filesystem::path exe_folder;  // the running executable's folder
  bool build_tree = false;           // kBuildTreeMarker stands in exe_folder
  std::string xdg_state_home;        // $XDG_STATE_HOME
  std::string home;                  // $HOME, else the user's home from the password database
};

// The running process's.
Environment ReadEnvironment();

// `dir` (--dir) when given; else the executable's folder in its build tree, for development;
// else $XDG_STATE_HOME/quorvel when that is an absolute path (the XDG rule: a relative one
// is ignored), else HOME/.local/state/quorvel. Empty when there is no absolute HOME either.
std::filesystem::path ComponentFolder(const std::string& dir, const Environment& environment);

// `languages` (--languages) when given; else languages/ beside the executable in its build
// tree; else the installed tables, QUORVEL_LANGUAGES_FROM_BIN from the executable's folder
// (../share/quorvel/languages), so that the installed program finds them wherever it is
// installed.
std::filesystem::path LanguagesFolder(const std::string& languages, const Environment& environment);

// The start language: the table for the first of `wishes` (the user's languages, most wanted
// first: "de-DE", "de_AT", "en") that has one among `codes`, by its whole name or else by its
// language alone ("de"), compared without regard to case and to "-" or "_"; else "en".
std::string StartLanguage(const std::vector<std::string>& wishes,
                          const std::vector<std::string>& codes);

// Fills in the options' component folder and language tables where they were not given, from
// the running process's surroundings. False with a message in `error` when there is no folder
// for the settings and the logs.
struct Options;
bool ChooseFolders(Options& options, std::string& error);

// The user's languages from the locale (QLocale::system()), most wanted first.
std::vector<std::string> SystemLanguages();

}  // namespace quorvel::station
