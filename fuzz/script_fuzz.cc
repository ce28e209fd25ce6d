// quorvel-sim's script reader on a fuzzed script: it reads the whole script or refuses it
// with a ScriptError naming a line of the script; nothing else leaves it.
#include <algorithm>
#include <sstream>
#include <string>

#include "fuzz_target.h"
#include "script.h"

QUORVEL_FUZZ_TARGET(script) {
  using namespace quorvel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int zeilen = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::istringstream in(text);
  try {
    const std::vector<simapp::Command> befehle = simapp::ParseScript(in);
    for (const simapp::Command& b : befehle) {
      fuzz::Pruefe(b.line >= 1 && b.line <= zeilen, "a command names a line outside the script");
      fuzz::Pruefe(!b.name.empty(), "a command without a name");
    }
  } catch (const simapp::ScriptError& e) {
    fuzz::Pruefe(
        e.line() >= 1 && e.line() <= zeilen,
        "a refusal names line " + std::to_string(e.line()) + " of " + std::to_string(zeilen));
    fuzz::Pruefe(e.what()[0] != '\0', "a refusal without a text");
  }
  return 0;
}
