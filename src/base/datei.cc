#include "base/datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Text is collected up to this size before it goes to the file.
constexpr std::size_t kPuffer = 64 * 1024;

// Puts the folder's entries on disk, so that a rename in it outlasts a power cut. A folder
// that cannot be opened or flushed changes nothing: the rename has happened either way.
void OrdnerAufPlatte(const fs::path& datei) {
  const fs::path ordner = datei.has_parent_path() ? datei.parent_path() : fs::path(".");
  const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A folder in which nobody but this process's user and root can create, rename or remove
// names: owned by one of them, and neither its group nor others may write it.
bool NurEigenerOrdner(const fs::path& datei) {
  const fs::path ordner = datei.has_parent_path() ? datei.parent_path() : fs::path(".");
  struct stat st {};
  if (::stat(ordner.c_str(), &st) != 0) return false;
  const bool eigener = st.st_uid == ::geteuid() || st.st_uid == 0;
  return eigener && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The kind of a file that is not regular, for a message.
std::string Art(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "no regular file";
}

int Oeffne(const fs::path& name, int flags, bool folgen) {
  int fd = -1;
  do {
    fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | (folgen ? 0 : O_NOFOLLOW), 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int OeffneDatei(const fs::path& name, int flags, struct stat& status, Links links) {
  // The name is opened as it stands first; only a link there (ELOOP under O_NOFOLLOW) is
  // looked at more closely. In a folder of our own nobody can swap the link meanwhile.
  int fd = Oeffne(name, flags, links == Links::Folgen);
  if (fd < 0 && errno == ELOOP && links == Links::NurEigene) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || !NurEigenerOrdner(name)) {
      errno = ELOOP;
      return -1;
    }
    fd = Oeffne(name, flags, true);
  }
  if (fd < 0) return -1;
  // O_NONBLOCK only keeps the open from waiting on a FIFO or a device: on a regular file it
  // has no effect on reads and writes (open(2)), so it stays, and costs a log line no call.
  int grund = 0;
  if (::fstat(fd, &status) != 0) {
    grund = errno;
  } else if (!S_ISREG(status.st_mode)) {
    grund = EINVAL;
  }
  if (grund != 0) {
    ::close(fd);
    errno = grund;
    return -1;
  }
  return fd;
}

bool LiesGanz(const fs::path& name, std::string& inhalt, struct stat& status, Links links) {
  const int fd = OeffneDatei(name, O_RDONLY, status, links);
  if (fd < 0) return false;
  std::string gelesen;
  gelesen.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t n = 0;
  int grund = 0;
  for (;;) {
    // One byte more than the size at the open shows a file that grew meanwhile.
    if (n == gelesen.size()) gelesen.resize(gelesen.size() * 2);
    const ssize_t r = ::read(fd, gelesen.data() + n, gelesen.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) grund = errno;
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (grund != 0) {
    errno = grund;
    return false;
  }
  gelesen.resize(n);
  inhalt = std::move(gelesen);
  return true;
}

std::string DateiProblem(const fs::path& name, Links links) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    return errno == ENOENT ? "" : "cannot be reached (" + std::string(std::strerror(errno)) + ")";
  }
  if (S_ISLNK(st.st_mode)) {
    if (links == Links::NurEigene && !NurEigenerOrdner(name)) {
      return "is a symbolic link in a folder that others than this user and root may write, "
             "and is not followed";
    }
    if (::stat(name.c_str(), &st) != 0) {
      return errno == ENOENT ? "" : "cannot be reached (" + std::string(std::strerror(errno)) + ")";
    }
  }
  if (S_ISREG(st.st_mode)) return "";
  return "is " + Art(st.st_mode) + ", not a regular file";
}

fs::path TempName(const fs::path& ziel) {
  fs::path temp = ziel;
  temp += ".tmp";
  return temp;
}

void EntferneTemp(const fs::path& ziel) {
  const fs::path temp = TempName(ziel);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(temp, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return;
  fs::remove(temp, ec);
}

Ersatzdatei::Ersatzdatei(fs::path ziel) : ziel_(std::move(ziel)), temp_(TempName(ziel_)) {
  // A file or link left under the temporary name goes first, and the new file is created
  // afresh: a link there is never written through, nor renamed over the target. A name
  // that reappears meanwhile fails the creation.
  EntferneTemp(ziel_);
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  angelegt_ = fd_ >= 0;
}

Ersatzdatei::~Ersatzdatei() {
  if (fd_ >= 0) ::close(fd_);
  if (angelegt_ && !ersetzt_) ::unlink(temp_.c_str());
}

bool Ersatzdatei::Schreibe(std::string_view text) {
  if (fd_ < 0 || fehler_) return false;
  // A large piece with nothing collected before it goes to the file as it is.
  if (puffer_.empty() && text.size() >= kPuffer) return Ganz(text);
  puffer_.append(text);
  return puffer_.size() < kPuffer || Leere();
}

bool Ersatzdatei::Leere() {
  if (!Ganz(puffer_)) return false;
  puffer_.clear();
  return true;
}

bool Ersatzdatei::Ganz(std::string_view text) {
  std::size_t geschrieben = 0;
  while (geschrieben < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + geschrieben, text.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fehler_ = true;
      return false;
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  return true;
}

bool Ersatzdatei::Ersetze() {
  if (fd_ < 0 || fehler_ || !Leere()) return false;
  // The target's permissions carry over to its new version.
  struct stat alt {};
  if (::stat(ziel_.c_str(), &alt) == 0) {
    [[maybe_unused]] const int rc = ::fchmod(fd_, alt.st_mode & 07777);
  }
  // On disk before the rename: after a crash the name holds the old file or the whole new
  // one, never a new one that is still empty. A full disk may show itself only here.
  const bool auf_platte = ::fsync(fd_) == 0;
  const bool geschlossen = ::close(fd_) == 0;
  fd_ = -1;
  if (!auf_platte || !geschlossen || std::rename(temp_.c_str(), ziel_.c_str()) != 0) {
    fehler_ = true;
    return false;
  }
  ersetzt_ = true;
  OrdnerAufPlatte(ziel_);
  return true;
}

}  // namespace quorvel
