// The dashboard's pieces without a browser: the log's last lines, the access token, the feed
// of changed stations and the embedded page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "access.h"
#include "dashboard_assets.h"
#include "feed.h"
#include "log_tail.h"
#include <nlohmann/json.hpp>

namespace quorvel::station::dashboard {
namespace {

class Ordner : public ::testing::Test {
 protected:
  void SetUp() override {
    char vorlage[] = "/tmp/quorvel-dashboard-XXXXXX";
    ASSERT_NE(mkdtemp(vorlage), nullptr);
    dir_ = vorlage;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Datei(const std::string& name, const std::string& inhalt) {
    std::ofstream(dir_ / name, std::ios::binary) << inhalt;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

using LogTailTest = Ordner;

TEST_F(LogTailTest, GivesTheLastLinesAsTheyStand) {
  struct Fall {
    const char* name;
    std::string inhalt;
    int zeilen;
    std::string erwartet;
  };
  const std::string lang(kLogTailBytes + 10, 'x');
  const Fall faelle[] = {
      {"fewer lines than asked", "a\r\nb\r\n", 5, "a\r\nb\r\n"},
      {"the last two of three", "a\r\nb\r\nc\r\n", 2, "b\r\nc\r\n"},
      {"a last line without its end", "a\r\nb\r\nc", 1, "c"},
      {"one line", "a\r\nb\r\n", 1, "b\r\n"},
      {"an empty file", "", 3, ""},
      {"empty lines count", "a\n\n\n", 2, "\n\n"},
      // A line begun before the part read is left out rather than shown cut.
      {"a line longer than what is read", "first\n" + lang + "\nlast\n", 5, "last\n"},
  };
  for (const Fall& f : faelle) {
    std::string text, fehler;
    ASSERT_TRUE(LogTail(Datei("log", f.inhalt), f.zeilen, text, fehler)) << f.name << fehler;
    EXPECT_EQ(text, f.erwartet) << f.name;
  }
}

TEST_F(LogTailTest, RefusesWhatIsNotARegularFileWithoutHanging) {
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text, fehler;
  EXPECT_FALSE(LogTail(fifo, 10, text, fehler));  // no writer: a blocking open would hang
  EXPECT_NE(fehler.find("not a regular file"), std::string::npos) << fehler;
  EXPECT_FALSE(LogTail(dir_, 10, text, fehler));
  EXPECT_FALSE(LogTail(dir_ / "missing", 10, text, fehler));
  EXPECT_NE(fehler.find("missing"), std::string::npos) << fehler;
  // A link to a log is followed, as the log's writer follows it.
  const std::filesystem::path ziel = Datei("target", "x\ny\n");
  std::filesystem::create_symlink(ziel, dir_ / "link");
  ASSERT_TRUE(LogTail(dir_ / "link", 1, text, fehler)) << fehler;
  EXPECT_EQ(text, "y\n");
}

using TokenTest = Ordner;

TEST_F(TokenTest, TheFirstLineWithoutBlanksIsTheToken) {
  std::string token, fehler;
  ASSERT_TRUE(ReadTokenFile(Datei("t", "  abc-123_XYZ \r\nsecond line\n"), token, fehler));
  EXPECT_EQ(token, "abc-123_XYZ");
  struct Fall {
    const char* name;
    std::string inhalt;
    const char* meldung;
  };
  const Fall schlecht[] = {
      {"empty file", "", "cannot be read"},
      {"blank first line", "  \nabc\n", "holds no token"},
      {"blank inside", "ab c\n", "printable ASCII"},
      {"not ASCII", "t\xc3\xa4st\n", "printable ASCII"},
  };
  for (const Fall& f : schlecht) {
    token = "old";
    EXPECT_FALSE(ReadTokenFile(Datei("t", f.inhalt), token, fehler)) << f.name;
    EXPECT_NE(fehler.find(f.meldung), std::string::npos) << f.name << ": " << fehler;
  }
  EXPECT_FALSE(ReadTokenFile(dir_ / "missing", token, fehler));
  EXPECT_FALSE(ReadTokenFile(dir_, token, fehler));
}

TEST(Bearer, MatchesTheExactTokenOnly) {
  EXPECT_TRUE(BearerMatches("Bearer abc", "abc"));
  for (const char* falsch : {"Bearer abd", "Bearer ab", "Bearer abcd", "bearer abc", "Basic abc",
                             "abc", "", "Bearer  abc", "Bearer abc "}) {
    EXPECT_FALSE(BearerMatches(falsch, "abc")) << falsch;
  }
  EXPECT_FALSE(BearerMatches("Bearer ", ""));  // no token never matches
}

TEST(Loopback, TellsLoopbackFromTheNetwork) {
  for (const char* lo : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopback(lo)) << lo;
  }
  for (const char* netz : {"0.0.0.0", "10.0.0.5", "::", "fe80::1", "::ffff:10.0.0.1", "x"}) {
    EXPECT_FALSE(IsLoopback(netz)) << netz;
  }
}

TEST(TokenOption, IsTakenOutOfTheCommandLineInBothForms) {
  struct Fall {
    std::vector<std::string> args;
    bool ok;
    std::string datei;
    std::vector<std::string> rest;
  };
  const Fall faelle[] = {
      {{"p", "--http-token-file", "/t", "--http", "x"}, true, "/t", {"p", "--http", "x"}},
      {{"p", "--http-token-file=/t"}, true, "/t", {"p"}},
      {{"p", "--station", "1:1:M7"}, true, "", {"p", "--station", "1:1:M7"}},
      {{"p", "--http-token-file"}, false, "", {}},
      {{"p", "--http-token-file="}, false, "", {}},
      {{"p", "--http-token-file=/a", "--http-token-file", "/b"}, false, "", {}},
  };
  for (const Fall& f : faelle) {
    std::vector<std::string> kopie = f.args;
    std::vector<char*> argv;
    for (std::string& a : kopie) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(kopie.size());
    std::filesystem::path datei;
    std::string fehler;
    ASSERT_EQ(TakeTokenOption(argc, argv.data(), datei, fehler), f.ok) << f.args[1];
    if (!f.ok) {
      EXPECT_NE(fehler.find("--http-token-file"), std::string::npos);
      continue;
    }
    EXPECT_EQ(datei, f.datei);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), f.rest);
  }
}

std::shared_ptr<StationsBild> Station(const std::string& instanz) {
  auto s = std::make_shared<StationsBild>();
  s->instanz = instanz;
  s->lampe = "green";
  s->komm_zeile = "Connected";
  s->letzter_takt = 1000;
  s->takte = 1;
  return s;
}

std::shared_ptr<const Momentaufnahme> Bild(std::vector<std::shared_ptr<StationsBild>> stationen) {
  auto bild = std::make_shared<Momentaufnahme>();
  for (auto& s : stationen) bild->stationen.push_back(s);
  return bild;
}

// The instances of a delta's stations, and the delta itself in `j`.
std::vector<std::string> Namen(const std::string& text, nlohmann::json& j) {
  j = nlohmann::json::parse(text);
  std::vector<std::string> namen;
  for (const auto& s : j["stations"]) namen.push_back(s["instance"]);
  return namen;
}

TEST(FeedTest, SendsWhatChangedSinceASequenceNumber) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B"), c = Station("C");
  nlohmann::json j;
  EXPECT_EQ(Namen(feed.Delta(Bild({a, b, c}), 0, "", 1000.5), j),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(j["full"]);
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["host"], "run-1");
  const std::uint64_t s1 = j["sequence"];

  // A tick alone (its count and time) changes nothing the page shows.
  auto a2 = std::make_shared<StationsBild>(*a);
  a2->takte = 2;
  a2->letzter_takt = 1001;
  auto b2 = std::make_shared<StationsBild>(*b);
  b2->lampe = "dark-red";
  b2->fehler_zeile = "10:00:01 #4: <b>no</b>";
  EXPECT_EQ(Namen(feed.Delta(Bild({a2, b2, c}), s1, "run-1", 1001.5), j),
            (std::vector<std::string>{"B"}));
  EXPECT_FALSE(j["full"]);
  EXPECT_EQ(j["stations"][0]["index"], 1);
  EXPECT_EQ(j["stations"][0]["error_line"], "10:00:01 #4: <b>no</b>");
  const std::uint64_t s2 = j["sequence"];
  EXPECT_GT(s2, s1);
  // Asked again with the same number: the same change; with the new one, nothing.
  EXPECT_EQ(Namen(feed.Delta(Bild({a2, b2, c}), s1, "run-1", 1001.6), j),
            (std::vector<std::string>{"B"}));
  EXPECT_TRUE(Namen(feed.Delta(Bild({a2, b2, c}), s2, "run-1", 1001.7), j).empty());
  EXPECT_EQ(j["sequence"], s2);

  // Another run's number, or one from the future: everything.
  EXPECT_EQ(Namen(feed.Delta(Bild({a2, b2, c}), s2, "run-0", 1001.8), j).size(), 3u);
  EXPECT_TRUE(j["full"]);
  EXPECT_EQ(Namen(feed.Delta(Bild({a2, b2, c}), s2 + 5, "run-1", 1001.9), j).size(), 3u);
}

TEST(FeedTest, ALateTickIsAChangeAndSoIsItsEnd) {
  Feed feed("run-1");
  auto a = Station("A"), b = Station("B");
  nlohmann::json j;
  Namen(feed.Delta(Bild({a, b}), 0, "", 1001), j);
  const std::uint64_t s1 = j["sequence"];
  EXPECT_FALSE(j["stations"][0]["tick_late"]);
  EXPECT_TRUE(j["stations"][0]["last_tick"].is_null());
  // The same snapshot, no tick for longer than kTickLate: both stations are late.
  const auto gleich = Bild({a, b});
  EXPECT_EQ(Namen(feed.Delta(gleich, s1, "run-1", 1000 + kTickLate + 0.5), j).size(), 2u);
  EXPECT_TRUE(j["stations"][1]["tick_late"]);
  EXPECT_EQ(j["stations"][1]["last_tick"], 1000.0);
  const std::uint64_t s2 = j["sequence"];
  // A tick again at station A: on time again, B still late and unchanged.
  auto a2 = std::make_shared<StationsBild>(*a);
  a2->letzter_takt = 1000 + kTickLate + 0.4;
  EXPECT_EQ(Namen(feed.Delta(Bild({a2, b}), s2, "run-1", 1000 + kTickLate + 0.6), j),
            (std::vector<std::string>{"A"}));
  EXPECT_FALSE(j["stations"][0]["tick_late"]);
}

TEST(Assets, ThePageAndItsFilesAreInTheBinary) {
  const Asset* seite = FindAsset("/");
  ASSERT_NE(seite, nullptr);
  EXPECT_EQ(seite->type, "text/html; charset=utf-8");
  // Script and style come as files of their own: the page's policy allows no inline script.
  EXPECT_NE(seite->body.find("<script src=\"dashboard.js\""), std::string_view::npos);
  EXPECT_EQ(seite->body.find("<script>"), std::string_view::npos);
  EXPECT_EQ(seite->body.find("style="), std::string_view::npos);
  ASSERT_NE(FindAsset("/dashboard.js"), nullptr);
  EXPECT_EQ(FindAsset("/dashboard.js")->type, "text/javascript; charset=utf-8");
  // The script never hands a text to the parser.
  for (const char* markup : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(FindAsset("/dashboard.js")->body.find(markup), std::string_view::npos) << markup;
  }
  ASSERT_NE(FindAsset("/dashboard.css"), nullptr);
  EXPECT_EQ(FindAsset("/index.html"), nullptr);
  EXPECT_EQ(FindAsset("/../dashboard.js"), nullptr);
}

}  // namespace
}  // namespace quorvel::station::dashboard
