/*
 * Builds one world per process on first use; the folder is made no later than inside the world's
 * initialiser, so at exit it is removed only after the world is destroyed.
 */
#include "welt.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "settings/m_global.h"

namespace quorvel::fuzz {

namespace {

struct Ordner {
  std::filesystem::path pfad;
  Ordner()
      : pfad(std::filesystem::temp_directory_path() /
             ("quorvel-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(pfad);
  }
  ~Ordner() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(pfad, ec);
  }
};

Ordner& DerOrdner() {
  static Ordner ordner;
  return ordner;
}

}  // namespace

const std::filesystem::path& WeltOrdner() { return DerOrdner().pfad; }

sim::SimWorld& Welt() {
  static std::unique_ptr<sim::SimWorld> welt = [] {
    MGlobal::ResetForTesting();
    return std::make_unique<sim::SimWorld>(WeltOrdner());
  }();
  welt->recorder.Clear();
  welt->errors->reports.clear();
  welt->message_box->texts.clear();
  return *welt;
}

}  // namespace quorvel::fuzz
