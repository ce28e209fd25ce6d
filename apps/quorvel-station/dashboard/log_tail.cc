#include "log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::station::dashboard {

namespace {

class Datei {
 public:
  explicit Datei(int fd) : fd_(fd) {}
  ~Datei() {
    if (fd_ >= 0) ::close(fd_);
  }
  Datei(const Datei&) = delete;
  Datei& operator=(const Datei&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LogTail(const std::filesystem::path& file, int lines, std::string& text, std::string& error) {
  text.clear();
  // O_NONBLOCK: a FIFO put where the log should be must not hold the server's thread; it is
  // refused below by its type.
  Datei datei(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (datei.fd() < 0) {
    error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(datei.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file.string() + ": not a regular file";
    return false;
  }
  const auto groesse = static_cast<std::size_t>(st.st_size);
  const std::size_t anfang = groesse - std::min(groesse, kLogTailBytes);
  std::string ende(groesse - anfang, '\0');
  std::size_t gelesen = 0;
  while (gelesen < ende.size()) {
    const ssize_t n = ::pread(datei.fd(), ende.data() + gelesen, ende.size() - gelesen,
                              static_cast<off_t>(anfang + gelesen));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file.string() + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;  // cut meanwhile
    gelesen += static_cast<std::size_t>(n);
  }
  ende.resize(gelesen);
  // From the end: the line feed that ends the last line does not start another. A line
  // begun before the part read is left out rather than shown cut.
  std::size_t von = ende.size();
  std::size_t bis = ende.size();
  if (bis > 0 && ende[bis - 1] == '\n') --bis;
  for (int gefunden = 0; gefunden < lines && bis > 0; ++gefunden) {
    const std::size_t lf = ende.rfind('\n', bis - 1);
    if (lf == std::string::npos) {
      if (anfang == 0) von = 0;
      break;
    }
    von = lf + 1;
    bis = lf;
  }
  text = ende.substr(von);
  return true;
}

}  // namespace quorvel::station::dashboard
