/*
 * Defines fsync, rename and write under their C library names, so that calls bound to these
 * definitions are noted as text and then handed on. The notes go to one process-wide list that a
 * DiskCalls object creates and deletes; while the pointer is null, nothing is noted. Each note is
 * made before the real call, so a call that fails is listed too.
 */
#include "disk_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

std::vector<std::string>* aufzeichnung = nullptr;
bool schreiben_aufzeichnen = false;

// The target of a rename may not exist yet, which weakly_canonical allows; on an error the path
// stays as given.
std::string Kanonisch(const char* pfad) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(pfad, ec);
  return ec ? std::string(pfad) : p.string();
}

// A descriptor carries no name, so the /proc link supplies it; if that cannot be read, descriptor
// 7 is noted as "fd 7".
std::string PfadVon(int fd) {
  std::error_code ec;
  const std::filesystem::path p =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? "fd " + std::to_string(fd) : p.string();
}

// RTLD_NEXT looks past this definition; finding the wrapper itself would recurse without end.
template <class F>
F Echt(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

DiskCalls::DiskCalls(bool writes) {
  aufzeichnung = new std::vector<std::string>();
  schreiben_aufzeichnen = writes;
}

DiskCalls::~DiskCalls() {
  schreiben_aufzeichnen = false;
  delete aufzeichnung;
  aufzeichnung = nullptr;
}

const std::vector<std::string>& DiskCalls::Calls() const { return *aufzeichnung; }

}  // namespace quorvel::testing

using quorvel::testing::aufzeichnung;
using quorvel::testing::schreiben_aufzeichnen;

extern "C" int fsync(int fd) {
  static const auto echt = quorvel::testing::Echt<int (*)(int)>("fsync");
  if (aufzeichnung != nullptr) aufzeichnung->push_back("fsync " + quorvel::testing::PfadVon(fd));
  return echt(fd);
}

extern "C" int rename(const char* alt, const char* neu) noexcept {
  static const auto echt = quorvel::testing::Echt<int (*)(const char*, const char*)>("rename");
  if (aufzeichnung != nullptr) {
    aufzeichnung->push_back("rename " + quorvel::testing::Kanonisch(alt) + " " +
                            quorvel::testing::Kanonisch(neu));
  }
  return echt(alt, neu);
}

extern "C" ssize_t write(int fd, const void* daten, size_t anzahl) {
  static const auto echt = quorvel::testing::Echt<ssize_t (*)(int, const void*, size_t)>("write");
  if (aufzeichnung != nullptr && schreiben_aufzeichnen) {
    // The note is made with the recording off: reading the path writes nothing, but keep it so.
    schreiben_aufzeichnen = false;
    aufzeichnung->push_back("write " + quorvel::testing::PfadVon(fd) + " " +
                            std::to_string(anzahl));
    schreiben_aufzeichnen = true;
  }
  return echt(fd, daten, anzahl);
}
