// quorvel-sim: runs one control in virtual time against the simulated server and controller,
// driven by a script, and prints every effect the outside world sees.
//
//   quorvel-sim --dir DIR SCRIPT      (SCRIPT "-" reads standard input)
//   quorvel-sim --help | --version
//
// Exit status: 0 when the script ran to its end, 2 for a script error (the message names
// the line), a script that cannot be read or a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

#include "script.h"

namespace {

constexpr const char* kUsage =
    "Usage: quorvel-sim --dir DIR SCRIPT   (SCRIPT - reads standard input)";

constexpr const char* kHelp =
    "Runs one Quorvel station in virtual time against the simulated server and controller,\n"
    "driven by SCRIPT, and prints every effect the outside world sees, one line each, in\n"
    "the order it happens. The clock starts at 2024-03-05 07:04:09 and moves only with tick.\n"
    "\n"
    "  --dir DIR    the component's folder, created if missing: the settings file\n"
    "               DIR/OX_Quorvel.ini and, unless LogfilePath says otherwise, the log\n"
    "               (also --dir=DIR)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The whole script is read and checked before it runs, and before DIR is created.\n"
    "Exit status: 0 when the script ran to its end; 2 for a script error (reported as\n"
    "\"quorvel-sim: line N: what\"), a script that cannot be read, or a wrong command line.\n";

int Refuse(const std::string& what) {
  std::cerr << "quorvel-sim: " << what << '\n';
  return 2;
}

int Usage(const std::string& what) {
  Refuse(what);
  std::cerr << kUsage << '\n';
  return 2;
}

// Reads all of `file`; false when reading fails, errno telling why.
bool ReadAll(std::FILE* file, std::string& text) {
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return std::ferror(file) == 0;
}

// The script's text, from the file `script` or standard input for "-"; false with the
// reason in `error` when it is a folder or cannot be opened or read to its end.
bool ReadScript(const std::string& script, std::string& text, std::string& error) {
  if (script == "-") {
    if (ReadAll(stdin, text)) return true;
    error = std::string("cannot read the script from standard input: ") + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(script, ec)) {
    error = "the script '" + script + "' is a folder, not a file";
    return false;
  }
  std::FILE* file = std::fopen(script.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open the script '" + script + "': " + std::strerror(errno);
    return false;
  }
  const bool read_ok = ReadAll(file, text);
  const int reason = errno;
  std::fclose(file);
  if (!read_ok) error = "cannot read the script '" + script + "': " + std::strerror(reason);
  return read_ok;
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
      std::cout << kUsage << '\n' << kHelp;
      return 0;
    } else if (arg == "--version") {
      std::cout << "quorvel-sim " QUORVEL_VERSION "\n";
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

  // The script is read and checked whole before anything is made on disk.
  std::string text, error;
  if (!ReadScript(script, text, error)) return Refuse(error);
  try {
    std::istringstream in(text);
    const std::vector<quorvel::simapp::Command> commands = quorvel::simapp::ParseScript(in);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
      return Usage("cannot create the folder '" + dir + "'");
    quorvel::simapp::RunScript(commands, std::filesystem::absolute(dir), std::cout);
  } catch (const quorvel::simapp::ScriptError& e) {
    std::cout.flush();
    std::cerr << "quorvel-sim: line " << e.line() << ": " << e.what() << '\n';
    return 2;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
