// Speed of the log writer, each beside its floor: a line on a log below its limit, and the
// cut of a log at 100 KiB, 1 MiB and 10 MiB. The floors make the same system calls directly
// (BM_Boden_*): the line's open, size query, append and close; the cut's open, block reads
// and writes, permissions, flush, rename and flush of the folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "display/log.h"
#include "model/platform.h"
#include "model/records.h"
#include "sim_world.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string kText = "07:04:09 DatenKMXtoPLC: order counter 1234 differs, record copied";
const std::string kZeile = "T; 05:03:2024; 07:04:09; " + kText.substr(9) + "\r\n";
// The block size of the cut's reads and writes, as the component uses it.
constexpr std::size_t kBlock = 64 * 1024;

// A set-up step that fails ends the program: a benchmark that cannot run must not report.
void Pruefe(bool ok, const char* was) {
  if (ok) return;
  std::fprintf(stderr, "bench set-up failed: %s: %s\n", was, std::strerror(errno));
  std::exit(1);
}

// A fresh temporary folder beside the other benchmarks' files, on the same file system.
class Ordner {
 public:
  Ordner() {
    pfad_ = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(std::random_device{}()));
    std::error_code ec;
    fs::create_directories(pfad_, ec);
    Pruefe(!ec, "create the temporary folder");
  }
  ~Ordner() {
    std::error_code ec;
    fs::remove_all(pfad_, ec);
  }
  const fs::path& Pfad() const { return pfad_; }

 private:
  fs::path pfad_;
};

// A log in a fresh temporary folder, written by an instance on the simulated clock.
class BenchLog {
 public:
  explicit BenchLog(std::int32_t limit_kb) {
    platform_.clock = std::make_shared<sim::ManualClock>();
    instanz_.Welt = &platform_;
    instanz_.LogfileName = (ordner_.Pfad() / "Quorvel-M7_3.log").string();
    instanz_.LogfileSize = limit_kb;
    instanz_.LogfileLevel = 3;
  }

  InstanzDaten& instanz() { return instanz_; }
  const fs::path& Folder() const { return ordner_.Pfad(); }

 private:
  Ordner ordner_;
  Platform platform_;
  InstanzDaten instanz_;
};

// A log of `kib` KiB of whole lines, CR LF ended, as the writer leaves it.
void VolleDatei(const fs::path& datei, std::int64_t kib) {
  std::ofstream out(datei, std::ios::binary);
  for (std::int64_t n = 0; n + static_cast<std::int64_t>(kZeile.size()) <= kib * 1024;
       n += static_cast<std::int64_t>(kZeile.size())) {
    out << kZeile;
  }
  Pruefe(static_cast<bool>(out), "write the full log");
}

void Kopiere(const fs::path& von, const fs::path& nach) {
  std::error_code ec;
  fs::copy_file(von, nach, fs::copy_options::overwrite_existing, ec);
  Pruefe(!ec, "copy the full log");
}

void BM_SchreibeLogZeile(benchmark::State& state) {
  BenchLog log(1 << 20);  // 1 GiB: never reached, so no cut
  for (auto _ : state) {
    Ox_Modul::SchreibeLogZeile(kText, "T", 3, log.instanz(), "Quorvel.Bench");
  }
  Pruefe(fs::file_size(log.instanz().LogfileName) > 0, "the log line was written");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchreibeLogZeile);

// The line's system calls: open for appending, the size from the descriptor, one write,
// close.
void BM_Boden_LogZeile(benchmark::State& state) {
  Ordner ordner;
  const std::string name = (ordner.Pfad() / "Quorvel-M7_3.log").string();
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    Pruefe(fd >= 0, "open the log");
    struct stat st {};
    Pruefe(::fstat(fd, &st) == 0, "fstat the log");
    Pruefe(::write(fd, kZeile.data(), kZeile.size()) == static_cast<ssize_t>(kZeile.size()),
           "append to the log");
    Pruefe(::close(fd) == 0, "close the log");
    benchmark::DoNotOptimize(st.st_size);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Boden_LogZeile);

// The cut of a log of state.range(0) KiB at its limit of the same size.
void BM_KuerzeLogDatei(benchmark::State& state) {
  const std::int64_t kib = state.range(0);
  BenchLog log(static_cast<std::int32_t>(kib));
  const fs::path voll = log.Folder() / "full.log";
  VolleDatei(voll, kib);
  const std::string& name = log.instanz().LogfileName;
  for (auto _ : state) {
    state.PauseTiming();
    Kopiere(voll, name);
    state.ResumeTiming();
    Ox_Modul::KuerzeLogDatei(log.instanz(), name);
  }
  // The cut must have happened: the log is shorter than before.
  Pruefe(fs::file_size(name) < fs::file_size(voll), "the log was cut");
  state.SetBytesProcessed(state.iterations() * kib * 1024);
}
BENCHMARK(BM_KuerzeLogDatei)->Arg(100)->Arg(1024)->Arg(10 * 1024)->Unit(benchmark::kMicrosecond);

// The cut's system calls: open the log and its temporary file, find the end of the line at
// the cut point and move the rest in blocks, carry the permissions over, flush, close,
// rename, flush the folder.
void BM_Boden_KuerzeLogDatei(benchmark::State& state) {
  const std::int64_t kib = state.range(0);
  Ordner ordner;
  const fs::path voll = ordner.Pfad() / "full.log";
  VolleDatei(voll, kib);
  const std::string name = (ordner.Pfad() / "Quorvel-M7_3.log").string();
  const std::string temp = name + ".tmp";
  const std::string kopf = "T; 05.03.24; 07:04:09; File size reduced\r\n";
  const auto ab = static_cast<off_t>(kib * 1024 / 10);
  std::unique_ptr<char[]> puffer(new char[kBlock]);
  for (auto _ : state) {
    state.PauseTiming();
    Kopiere(voll, name);
    state.ResumeTiming();
    const int ein = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    Pruefe(ein >= 0, "open the log");
    const int aus = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    Pruefe(aus >= 0, "create the temporary file");
    Pruefe(::lseek(ein, ab - 1, SEEK_SET) == ab - 1, "seek to the cut");
    bool kopf_geschrieben = false;
    for (;;) {
      const ssize_t n = ::read(ein, puffer.get(), kBlock);
      Pruefe(n >= 0, "read the log");
      if (n == 0) break;
      const char* von = puffer.get();
      std::size_t laenge = static_cast<std::size_t>(n);
      if (!kopf_geschrieben) {
        const void* ende = std::memchr(von, '\n', laenge);
        Pruefe(ende != nullptr, "find the end of the cut line");
        laenge -= static_cast<std::size_t>(static_cast<const char*>(ende) + 1 - von);
        von = static_cast<const char*>(ende) + 1;
        std::string erster = kopf;
        erster.append(von, laenge);
        Pruefe(::write(aus, erster.data(), erster.size()) == static_cast<ssize_t>(erster.size()),
               "write the temporary file");
        kopf_geschrieben = true;
        continue;
      }
      Pruefe(::write(aus, von, laenge) == static_cast<ssize_t>(laenge), "write the temporary file");
    }
    struct stat st {};
    Pruefe(::stat(name.c_str(), &st) == 0, "stat the log");
    Pruefe(::fchmod(aus, st.st_mode & 07777) == 0, "carry the permissions over");
    Pruefe(::fsync(aus) == 0, "flush the temporary file");
    Pruefe(::close(aus) == 0, "close the temporary file");
    Pruefe(::close(ein) == 0, "close the log");
    Pruefe(std::rename(temp.c_str(), name.c_str()) == 0, "rename");
    const int ordner_fd = ::open(ordner.Pfad().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Pruefe(ordner_fd >= 0, "open the folder");
    Pruefe(::fsync(ordner_fd) == 0, "flush the folder");
    Pruefe(::close(ordner_fd) == 0, "close the folder");
  }
  state.SetBytesProcessed(state.iterations() * kib * 1024);
}
BENCHMARK(BM_Boden_KuerzeLogDatei)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(10 * 1024)
    ->Unit(benchmark::kMicrosecond);

// A line that starts the cut of a log at the default limit of 100 KiB: the line and the cut.
void BM_SchreibeLogZeileMitKuerzung(benchmark::State& state) {
  BenchLog log(100);
  const fs::path voll = log.Folder() / "full.log";
  VolleDatei(voll, 100);
  for (auto _ : state) {
    state.PauseTiming();
    Kopiere(voll, log.instanz().LogfileName);
    state.ResumeTiming();
    Ox_Modul::SchreibeLogZeile(kText, "T", 3, log.instanz(), "Quorvel.Bench");
  }
  Pruefe(fs::file_size(log.instanz().LogfileName) < fs::file_size(voll), "the log was cut");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(BM_SchreibeLogZeileMitKuerzung)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
