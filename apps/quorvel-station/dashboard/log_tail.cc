#include "dashboard/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::station::dashboard {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LogTail(const std::filesystem::path& file, int lines, std::string& text, std::string& error) {
  text.clear();
  // O_NONBLOCK: a FIFO put where the log should be must not hold the server's thread; it is
  // refused below by its type.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.fd() < 0) {
    error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file.string() + ": not a regular file";
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t start = size - std::min(size, kLogTailBytes);
  std::string tail(size - start, '\0');
  std::size_t done = 0;
  while (done < tail.size()) {
    const ssize_t n =
        ::pread(fd.fd(), tail.data() + done, tail.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file.string() + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;  // cut meanwhile
    done += static_cast<std::size_t>(n);
  }
  tail.resize(done);
  // From the end: the line feed that ends the last line does not start another. A line
  // begun before the part read is left out rather than shown cut.
  std::size_t from = tail.size();
  std::size_t until = tail.size();
  if (until > 0 && tail[until - 1] == '\n') --until;
  for (int found = 0; found < lines && until > 0; ++found) {
    const std::size_t lf = tail.rfind('\n', until - 1);
    if (lf == std::string::npos) {
      if (start == 0) from = 0;
      break;
    }
    from = lf + 1;
    until = lf;
  }
  text = tail.substr(from);
  return true;
}

}  // namespace quorvel::station::dashboard
