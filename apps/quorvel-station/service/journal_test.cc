/*
 * Checks how messages get their priority prefix, how option values and the journal's stream are
 * recognised, and when a status line is due. The tests of formatting, stream and options call free
 * functions whose results depend on the arguments alone. Those of the gate send a sequence of
 * calls to one StatusLineGate, where each expectation rests on the calls before it, so their order
 * matters.
 */
#include "service/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quorvel::station {
namespace {

TEST(Journal, EveryLineOfAMessageCarriesItsPriority) {
  EXPECT_EQ(Formatted(LogFormat::Journal, Priority::Warning, "a"), "<4>a");
  // The prefix comes again after an inner line feed, because the journal takes each line as an
  // entry of its own.
  EXPECT_EQ(Formatted(LogFormat::Journal, Priority::Error, "a\nb"), "<3>a\n<3>b");
  // A line feed at the end opens no further line and gets no second prefix, yet an empty message
  // still gets one.
  EXPECT_EQ(Formatted(LogFormat::Journal, Priority::Notice, "a\n"), "<5>a\n");
  EXPECT_EQ(Formatted(LogFormat::Journal, Priority::Info, ""), "<6>");
  EXPECT_EQ(Formatted(LogFormat::Text, Priority::Warning, "a\nb"), "a\nb");
}

TEST(Journal, TheStreamIsTheJournalOnlyWhenDeviceAndInodeAreThoseOfTheDescriptor) {
  char name[] = "/tmp/quorvel-journal-XXXXXX";
  // A real file is needed here: fstat on its descriptor supplies the numbers that the string must
  // match.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // Same device, inode one higher: a match of the device alone must not be enough.
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(IsJournalStream(same.c_str(), fd));
  EXPECT_FALSE(IsJournalStream(other.c_str(), fd));
  EXPECT_FALSE(IsJournalStream(nullptr, fd));
  // Malformed values: a part missing, no digits, a third part, a sign.
  for (const char* bad : {"", ":", "12", "12:", ":34", "a:b", "12:34:56", "-1:2"}) {
    EXPECT_FALSE(IsJournalStream(bad, fd)) << bad;
  }
  close(fd);
  unlink(name);
}

TEST(Journal, OptionValues) {
  LogFormat f = LogFormat::Text;
  EXPECT_TRUE(ParseLogFormat("journal", f));
  EXPECT_EQ(f, LogFormat::Journal);
  EXPECT_TRUE(ParseLogFormat("text", f));
  EXPECT_EQ(f, LogFormat::Text);
  // Case counts.
  EXPECT_FALSE(ParseLogFormat("Journal", f));
  StatusLines s = StatusLines::Off;
  EXPECT_TRUE(ParseStatusLines("every-second", s));
  EXPECT_EQ(s, StatusLines::EverySecond);
  EXPECT_TRUE(ParseStatusLines("changes", s));
  EXPECT_EQ(s, StatusLines::Changes);
  EXPECT_TRUE(ParseStatusLines("off", s));
  EXPECT_EQ(s, StatusLines::Off);
  EXPECT_FALSE(ParseStatusLines("", s));
}

TEST(StatusLineGate, ChangesLetThroughTheLinesThatDifferFromTheLastOrTheStart) {
  StatusLineGate gate(StatusLines::Changes);
  // The start's state (a black lamp, no error) is known: no line for it.
  EXPECT_FALSE(gate.Due("M7_Quorvel_1", "black", ""));
  EXPECT_TRUE(gate.Due("M7_Quorvel_1", "green", ""));
  EXPECT_FALSE(gate.Due("M7_Quorvel_1", "green", ""));
  EXPECT_TRUE(gate.Due("M7_Quorvel_2", "green", ""));  // each station on its own
  EXPECT_TRUE(gate.Due("M7_Quorvel_1", "red", ""));
  // The lamp stays red, but a new error line alone makes the line due.
  EXPECT_TRUE(gate.Due("M7_Quorvel_1", "red", "12:00:01 #20: Server status could not be read"));
  EXPECT_FALSE(gate.Due("M7_Quorvel_1", "red", "12:00:01 #20: Server status could not be read"));
  // The lamp and the error line are told apart, also where their texts could run together.
  EXPECT_TRUE(gate.Due("M7_Quorvel_2", "gree", "n"));
  // Without this call the next line would repeat the last one and be held back.
  gate.Forget("M7_Quorvel_2");
  EXPECT_TRUE(gate.Due("M7_Quorvel_2", "gree", "n"));
  EXPECT_TRUE(gate.Due("M7_Quorvel_2", "black", ""));  // back to the start's look
}

TEST(StatusLineGate, EverySecondAndOff) {
  StatusLineGate every(StatusLines::EverySecond), off(StatusLines::Off);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(every.Due("s", "green", ""));
    EXPECT_FALSE(off.Due("s", "green", ""));
  }
}

}  // namespace
}  // namespace quorvel::station
