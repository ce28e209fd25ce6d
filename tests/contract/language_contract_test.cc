// The language kit's contract, run over the simulated kit and the host's file language kit:
// both lookups give the key's text in the current language or the key itself, and the
// current language tells the languages apart.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/wert.h"
#include "display/language.h"
#include "sim_world.h"

#if QUORVEL_WITH_QT
#include "file_language_kit.h"
#include "qt_test_support.h"
#endif

namespace quorvel::contract {
namespace {

// One language: its code and its texts by key.
struct Tabelle {
  std::string code;
  std::map<std::string, std::string> texte;
};

// A kit's fixture makes the kit with the tables (the first language current) and switches
// its language.
class SimKit {
 public:
  std::shared_ptr<LanguageSelect> Make(const std::vector<Tabelle>& tabellen) {
    kit_ = std::make_shared<sim::SimLanguageKit>(recorder_, faults_);
    for (const Tabelle& t : tabellen) {
      for (const auto& [key, text] : t.texte) kit_->AddText(t.code, key, text);
    }
    return kit_;
  }
  void Switch(const std::string& code) { kit_->SetLanguage(code, pump_); }

 private:
  sim::Recorder recorder_;
  sim::Faults faults_;
  sim::SimPump pump_;
  std::shared_ptr<sim::SimLanguageKit> kit_;
};

#if QUORVEL_WITH_QT
class FileKit {
 public:
  FileKit() { qt::testing::TestApp(); }
  std::shared_ptr<LanguageSelect> Make(const std::vector<Tabelle>& tabellen) {
    kit_ = std::make_shared<qt::FileLanguageKit>();
    for (const Tabelle& t : tabellen) kit_->AddLanguage({t.code, t.code, t.texte});
    return kit_;
  }
  void Switch(const std::string& code) { ASSERT_TRUE(kit_->SetLanguage(code)); }

 private:
  std::shared_ptr<qt::FileLanguageKit> kit_;
};
#endif

const std::vector<Tabelle>& Tabellen() {
  static const std::vector<Tabelle> tabellen = {
      {"en",
       {{"@Vantrel.System.1", "Communication"},
        {"@Vantrel.Status.5", "Transfer failed"},
        {"@Quorvel.M7.Part3.0", "Inspection 3"}}},
      {"de",
       {{"@Vantrel.System.1", "Kommunikation"},
        {"@Vantrel.Status.5", "Übertragung gestört"},
        {"@Quorvel.M7.Part3.0", "Prüfstation 3"}}},
  };
  return tabellen;
}

template <class Kit>
class LanguageSelectContract : public ::testing::Test {
 protected:
  Kit kit;
};
TYPED_TEST_SUITE_P(LanguageSelectContract);

TYPED_TEST_P(LanguageSelectContract, BothLookupsGiveTheTextOfTheCurrentLanguage) {
  std::shared_ptr<LanguageSelect> sprache = this->kit.Make(Tabellen());
  EXPECT_EQ(sprache->GetText("@Vantrel.System.1"), "Communication");
  EXPECT_EQ(sprache->GetText("@Vantrel.Status.5"), "Transfer failed");
  EXPECT_EQ(sprache->HeadingText("@Quorvel.M7.Part3.0"), "Inspection 3");
  this->kit.Switch("de");
  EXPECT_EQ(sprache->GetText("@Vantrel.Status.5"), "Übertragung gestört");
  EXPECT_EQ(sprache->HeadingText("@Quorvel.M7.Part3.0"), "Prüfstation 3");
}

// A missing entry is visible on the panel as its key, never blank; keys match exactly.
TYPED_TEST_P(LanguageSelectContract, AKeyWithoutATextReadsAsTheKeyItself) {
  std::shared_ptr<LanguageSelect> sprache = this->kit.Make(Tabellen());
  for (const std::string key : {"@Vantrel.Status.77", "@vantrel.system.1", "", "no key"}) {
    EXPECT_EQ(sprache->GetText(key), key);
    EXPECT_EQ(sprache->HeadingText(key), key);
  }
}

TYPED_TEST_P(LanguageSelectContract, TheCurrentLanguageTellsTheLanguagesApart) {
  std::shared_ptr<LanguageSelect> sprache = this->kit.Make(Tabellen());
  const std::int32_t englisch = sprache->CurrentLanguage().AlsLong();
  this->kit.Switch("de");
  const std::int32_t deutsch = sprache->CurrentLanguage().AlsLong();
  EXPECT_NE(deutsch, englisch);
  this->kit.Switch("en");
  EXPECT_EQ(sprache->CurrentLanguage().AlsLong(), englisch);
  EXPECT_EQ(sprache->GetText("@Vantrel.System.1"), "Communication");
}

REGISTER_TYPED_TEST_SUITE_P(LanguageSelectContract, BothLookupsGiveTheTextOfTheCurrentLanguage,
                            AKeyWithoutATextReadsAsTheKeyItself,
                            TheCurrentLanguageTellsTheLanguagesApart);

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, LanguageSelectContract, SimKit);
#if QUORVEL_WITH_QT
INSTANTIATE_TYPED_TEST_SUITE_P(File, LanguageSelectContract, FileKit);
#endif

}  // namespace
}  // namespace quorvel::contract
