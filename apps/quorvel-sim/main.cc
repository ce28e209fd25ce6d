// quorvel-sim: runs one control in virtual time against the simulated server and controller,
// driven by a script, and prints every effect the outside world sees.
//
//   quorvel-sim --dir DIR SCRIPT      (SCRIPT "-" reads standard input)
//
// Exit status: 0 when the script ran to its end, 2 for a script error (the message names
// the line) or a wrong command line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "script.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvel-sim --dir DIR SCRIPT   (SCRIPT - reads standard input)";

int Usage(const std::string& what) {
  std::cerr << "quorvel-sim: " << what << '\n' << kUsage << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, script;
  bool have_script = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--dir") {
      if (k + 1 >= argc) return Usage("--dir needs a folder");
      dir = argv[++k];
    } else if (arg.rfind("--dir=", 0) == 0) {
      dir = arg.substr(6);
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << '\n';
      return 0;
    } else if (!have_script && (arg == "-" || arg.rfind("-", 0) != 0)) {
      script = arg;
      have_script = true;
    } else {
      return Usage("unexpected argument '" + arg + "'");
    }
  }
  if (dir.empty()) return Usage("--dir DIR is required");
  if (!have_script) return Usage("no SCRIPT given");

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    return Usage("cannot create the folder '" + dir + "'");

  try {
    std::vector<quorvel::simapp::Command> commands;
    if (script == "-") {
      commands = quorvel::simapp::ParseScript(std::cin);
    } else {
      std::ifstream in(script, std::ios::binary);
      if (!in) return Usage("cannot read the script '" + script + "'");
      commands = quorvel::simapp::ParseScript(in);
    }
    quorvel::simapp::RunScript(commands, std::filesystem::absolute(dir), std::cout);
  } catch (const quorvel::simapp::ScriptError& e) {
    std::cout.flush();
    std::cerr << "quorvel-sim: line " << e.line() << ": " << e.what() << '\n';
    return 2;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
