/*
 * Decides how the host's output is written, for a terminal or for the journal, and which status
 * lines are due. SetLogFormat stores the format and, for the journal, puts a PriorityBuffer in
 * front of std::cout and std::cerr. Say and Tag read the same format and write priorities of their
 * own, which the buffers recognise and leave alone. StatusLineGate works apart from this and
 * remembers the last state let through for each station.
 */
#include "service/journal.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

namespace quorvel::station {

namespace {

// Atomic because Say and Tag may read it on other threads while it is being set.
std::atomic<LogFormat> format_now{LogFormat::Text};

// Accepts digits only, up to the end of the text; an empty text, a sign or an overflow gives
// false.
bool Unsigned(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// "8:1234" matches when fd is open on inode 1234 of device 8. Malformed text or a descriptor that
// fstat refuses counts as no match.
bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const std::size_t colon = text.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !Unsigned(text.substr(0, colon), device) ||
      !Unsigned(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st {};
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

bool ParseLogFormat(std::string_view text, LogFormat& format) {
  if (text == "text") {
    format = LogFormat::Text;
  } else if (text == "journal") {
    format = LogFormat::Journal;
  } else {
    return false;
  }
  return true;
}

bool ParseStatusLines(std::string_view text, StatusLines& lines) {
  if (text == "every-second") {
    lines = StatusLines::EverySecond;
  } else if (text == "changes") {
    lines = StatusLines::Changes;
  } else if (text == "off") {
    lines = StatusLines::Off;
  } else {
    return false;
  }
  return true;
}

// For Error, "a\nb\n" becomes "<3>a\n<3>b\n": after the last line feed an empty rest remains,
// which gets no prefix. An entirely empty text still yields "<3>".
std::string Formatted(LogFormat format, Priority priority, std::string_view text) {
  if (format == LogFormat::Text) return std::string(text);
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = text.find('\n', begin);
    const std::string_view line =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (end == std::string_view::npos && line.empty() && begin > 0) break;  // a final newline
    out.append(prefix).append(line);
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    begin = end + 1;
  }
  return out;
}

namespace {

// Stands in for `stream`'s buffer and passes whole lines on to it, each beginning with a
// priority: its own "<N>", or else `priority`'s. A line is held until its line feed (or the end
// of the program), so that the priority goes in front of it however it was written. Other
// threads write too (the broker's messages), so the line is kept under a lock.
class PriorityBuffer : public std::streambuf {
 public:
  PriorityBuffer(std::ostream& stream, Priority priority)
      : stream_(stream),
        target_(stream.rdbuf()),
        prefix_("<" + std::to_string(static_cast<int>(priority)) + ">") {
    // target_ was taken from the stream beforehand; from here on rdbuf() returns this object.
    stream_.rdbuf(this);
  }
  ~PriorityBuffer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unfinished last line goes out without a line feed rather than being lost.
    if (!line_.empty()) Emit();
    target_->pubsync();
    stream_.rdbuf(target_);
  }

 protected:
  // This buffer never sets up a put area, so characters written singly arrive here and take the
  // same locked path as longer text.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  // Writing "ab\ncd" passes on "ab\n" and holds "cd" until a later call completes it. The result
  // is always n, as all the text has been taken over.
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::streamsize i = 0; i < n;) {
      const void* found = std::memchr(text + i, '\n', static_cast<std::size_t>(n - i));
      const std::streamsize end = found == nullptr ? n : static_cast<const char*>(found) - text + 1;
      line_.append(text + i, static_cast<std::size_t>(end - i));
      if (line_.back() == '\n') Emit();
      i = end;
    }
    return n;
  }
  // Flushes only what has been passed on; a flush in mid-line must not release the held part, or
  // its remainder would get a second prefix.
  int sync() override { return target_->pubsync(); }

 private:
  // Expects mutex_ to be held and line_ to be filled. Only one digit from 0 to 7 in angle brackets
  // counts as a priority, so "<5>up" stays as it is, while "<12>up" gets the stream's prefix in
  // front.
  void Emit() {
    const bool own = line_.size() >= 3 && line_[0] == '<' && line_[1] >= '0' && line_[1] <= '7' &&
                     line_[2] == '>';
    if (!own) target_->sputn(prefix_.data(), static_cast<std::streamsize>(prefix_.size()));
    target_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
    line_.clear();
  }

  std::ostream& stream_;
  std::streambuf* target_;
  std::string prefix_;
  std::mutex mutex_;
  std::string line_;
};

}  // namespace

void SetLogFormat(LogFormat format) {
  // Made when the journal is chosen, for the rest of the process (or until text is chosen);
  // at the end each gives its stream its own buffer back.
  static std::unique_ptr<PriorityBuffer> out, err;
  format_now = format;
  // out and err are made and reset together, so testing out is enough, and choosing the journal
  // twice does not stack a second buffer on the first.
  if (format == LogFormat::Journal && !out) {
    out = std::make_unique<PriorityBuffer>(std::cout, Priority::Info);
    err = std::make_unique<PriorityBuffer>(std::cerr, Priority::Warning);
  } else if (format == LogFormat::Text) {
    out.reset();
    err.reset();
  }
}

LogFormat CurrentLogFormat() { return format_now; }

const char* Tag(Priority priority) {
  if (format_now != LogFormat::Journal) return "";
  switch (priority) {
    case Priority::Error:
      return "<3>";
    case Priority::Warning:
      return "<4>";
    case Priority::Notice:
      return "<5>";
    case Priority::Info:
      break;
  }
  return "<6>";
}

void Say(Priority priority, std::string_view text) {
  std::string line = "quorvel-station: ";
  line.append(text);
  // In journal format the text already carries its priority here, so the buffer on std::cerr does
  // not add its <4>.
  std::cerr << Formatted(format_now, priority, line) << std::endl;
}

// Only the Changes setting consults and updates last_; the other two answer at once.
bool StatusLineGate::Due(const std::string& station, std::string_view lamp,
                         std::string_view error_line) {
  switch (lines_) {
    case StatusLines::EverySecond:
      return true;
    case StatusLines::Off:
      return false;
    case StatusLines::Changes:
      break;
  }
  std::string now(lamp);
  // The NUL keeps lamp and error line apart, so that text moving from one to the other still
  // counts as a change.
  now.push_back('\0');
  now.append(error_line);
  const auto it = last_.find(station);
  // A station not seen before is compared with start_: if it begins with the start lamp and no
  // error, nothing goes out and nothing is stored.
  if ((it != last_.end() ? it->second : start_) == now) return false;
  last_[station] = std::move(now);
  return true;
}

}  // namespace quorvel::station
