// The language kit on table files: reading, lookups, switching, and the host's tables.
#include "file_language_kit.h"

#include <QSignalSpy>
#include <fstream>
#include <random>

#include "qt_test_support.h"

namespace quorvel::qt {
namespace {

// Gives each test its own empty folder under the system's temporary directory and deletes it
// afterwards, so that the tables one test writes can't be picked up by another.
class KitFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp();
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() /
          ("quorvel-kit-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before LoadFolder opens the file. Binary mode keeps the bytes and line ends as given.
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::filesystem::path dir;
};

TEST_F(KitFolderTest, ReadsOneTablePerFileAndSwitchesBetweenThem) {
  Write("de.ini", "[Language]\nName = Deutsch\n[Texts]\n@A.B.1 = Grün\n");
  Write("en.ini", "[Language]\nName = English\n[Texts]\n@A.B.1 = Green\n@A.b.1 = lower\n");
  // Has the wrong extension, so LoadFolder passes over it and two languages remain.
  Write("notes.txt", "not a table");
  FileLanguageKit kit;
  std::string error;
  ASSERT_TRUE(kit.LoadFolder(dir, error)) << error;
  ASSERT_EQ(kit.Languages().size(), 2u);
  EXPECT_EQ(kit.Languages()[0].name, "Deutsch");
  // "de" sorts before "en" and so is read first and becomes current, at position 1.
  EXPECT_EQ(kit.CurrentCode(), "de");
  EXPECT_EQ(kit.CurrentLanguage().AlsLong(), 1);
  EXPECT_EQ(kit.GetText("@A.B.1"), "Grün");

  QSignalSpy spy(&kit, &FileLanguageKit::LanguageChanged);
  ASSERT_TRUE(kit.SetLanguage("en"));
  ASSERT_EQ(spy.count(), 1);
  // The signal carries the position counted from 1: "en" has index 1, so 2 is sent.
  EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
  EXPECT_EQ(kit.HeadingText("@A.B.1"), "Green");
  EXPECT_EQ(kit.GetText("@A.b.1"), "lower") << "keys are case-sensitive";
  // The same language again is no change; an unknown one changes nothing.
  EXPECT_TRUE(kit.SetLanguage("en"));
  EXPECT_FALSE(kit.SetLanguage("fr"));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(kit.CurrentCode(), "en");
}

TEST_F(KitFolderTest, AKeyWithoutATextReadsAsTheKeyItself) {
  // Without a [Language] section the name falls back to the file's stem.
  Write("en.ini", "[Texts]\n@A.B.1 = Green\n");
  FileLanguageKit kit;
  std::string error;
  ASSERT_TRUE(kit.LoadFolder(dir, error));
  EXPECT_EQ(kit.Languages()[0].name, "en") << "a table without a name is named by its code";
  EXPECT_EQ(kit.GetText("@A.B.2"), "@A.B.2");
  // A kit that has loaded nothing has no current language, so lookups return the key and the
  // position is 0.
  FileLanguageKit empty;
  EXPECT_EQ(empty.GetText("@A.B.1"), "@A.B.1");
  EXPECT_EQ(empty.CurrentLanguage().AlsLong(), 0);
}

// Covers both ways to fail: a folder that opens but holds no table, and one that can't be opened.
TEST_F(KitFolderTest, AFolderWithoutTablesIsAnError) {
  FileLanguageKit kit;
  std::string error;
  EXPECT_FALSE(kit.LoadFolder(dir, error));
  EXPECT_NE(error.find("no language table"), std::string::npos) << error;
  // LoadFolder doesn't reset the message itself; without this the last check would pass on the
  // text left by the first call.
  error.clear();
  EXPECT_FALSE(kit.LoadFolder(dir / "missing", error));
  EXPECT_FALSE(error.empty());
}

// Every key the component hands to the kit, and the demo stations' headings.
TEST(HostLanguageTables, EnglishAndGermanHaveATextForEveryKeyTheComponentUses) {
  testing::TestApp();
  // The spelling must match the tables exactly, including "VantRel" beside "Vantrel", because
  // lookups are case-sensitive.
  const char* const keys[] = {
      "@Vantrel.System.1",  "@Vantrel.System.2",   "@Vantrel.System.11",  "@Vantrel.System.12",
      "@Vantrel.System.13", "@Vantrel.System.14",  "@Vantrel.Status.4",   "@Vantrel.Status.20",
      "@Vantrel.Status.50", "@Vantrel.Status.52",  "@Vantrel.Status.53",  "@Vantrel.Status.54",
      "@VantRel.Status.5",  "@Quorvel.M7.Part1.0", "@Quorvel.M7.Part2.0",
  };
  auto kit = testing::HostKit();
  for (const char* code : {"en", "de"}) {
    ASSERT_TRUE(kit->SetLanguage(code)) << code;
    for (const char* key : keys) {
      const std::string text = kit->GetText(key);
      // A missing entry reads as its own key, so equality here means the table has no text for it.
      EXPECT_NE(text, key) << code << " lacks " << key;
      EXPECT_FALSE(text.empty()) << code << " " << key;
    }
  }
  // The two tables really differ.
  kit->SetLanguage("en");
  // Copied before the switch, so the comparison below sets one language's text against the
  // other's.
  const std::string english = kit->GetText("@Vantrel.System.14");
  kit->SetLanguage("de");
  EXPECT_NE(kit->GetText("@Vantrel.System.14"), english);
}

}  // namespace
}  // namespace quorvel::qt
