/*
 * Checks the failure report from end to end with a recording service in place of the host's. The
 * fixture resets the process-wide state and installs a factory that counts its calls, and each
 * test then reports directly or through a trap and looks at the recorded calls, the count or
 * standard error. Two switches make either the creation or the delivery fail.
 */
#include "settings/m_global.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fehler.h"

namespace quorvel {
namespace {

// An error-message service that keeps what it was given and can be told to fail.
class Dienst : public ErrorMessageService {
 public:
  struct Aufruf {
    double nummer;
    std::string beschreibung, quelle, text;
    bool neu;
  };
  void ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle, std::string text,
                  bool neu) override {
    // Thrown before the recording, so a failed delivery leaves no entry in aufrufe.
    if (scheitern) throw Fehler(440, "service broken", "test");
    aufrufe->push_back({nummer, beschreibung, quelle, text, neu});
  }
  std::shared_ptr<std::vector<Aufruf>> aufrufe = std::make_shared<std::vector<Aufruf>>();
  bool scheitern = false;
};

class MeldeFehlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MGlobal::ResetForTesting();
    // The factory captures the fixture, and TearDown's reset drops it before the fixture goes. It
    // hands out the same Dienst each time, so erzeugt, not the object, tells how often the service
    // was created.
    MGlobal::SetErrorServiceFactory([this] {
      ++erzeugt;
      if (erzeugen_scheitert) throw Fehler(429);
      return dienst;
    });
  }
  void TearDown() override { MGlobal::ResetForTesting(); }

  std::shared_ptr<Dienst> dienst = std::make_shared<Dienst>();
  int erzeugt = 0;
  bool erzeugen_scheitert = false;
};

// Fresh values give an empty U, B 0 as "false" and F 0.
TEST_F(MeldeFehlerTest, ReportBeforeAnyInitCarriesTheEmptyHeader) {
  MGlobal::MeldeFehler(13, "Type mismatch", "OX_Quorvel", "LoadIniInteger");
  ASSERT_EQ(dienst->aufrufe->size(), 1u);
  const Dienst::Aufruf& a = dienst->aufrufe->front();
  EXPECT_EQ(a.text, "###U:### ###B:false### ###F:0###LoadIniInteger");
  EXPECT_EQ(a.nummer, 13);
  EXPECT_EQ(a.beschreibung, "Type mismatch");
  EXPECT_EQ(a.quelle, "OX_Quorvel");
  EXPECT_TRUE(a.neu);
}

// The header is read at each report, so values set directly in Global() show up without any Init.
// The blank at the end of "Quorvel.InitLet " must survive: the tag is appended as it stands.
TEST_F(MeldeFehlerTest, ReportTextWithTheHeaderOfTheLastInit) {
  MGlobal::Werte& w = MGlobal::Global();
  w.MeldungU = "Vantrel - Quorvel 3";
  w.MeldungB = -1;
  w.MeldungF = 33023;
  MGlobal::MeldeFehler(6, "Overflow", "OX_Quorvel", "Quorvel.Timer_Timer");
  MGlobal::MeldeFehler(6, "Overflow", "OX_Quorvel", "Quorvel.InitLet ");
  ASSERT_EQ(dienst->aufrufe->size(), 2u);
  EXPECT_EQ((*dienst->aufrufe)[0].text,
            "###U:Vantrel - Quorvel 3### ###B:true### ###F:33023###Quorvel.Timer_Timer");
  EXPECT_EQ((*dienst->aufrufe)[1].text,
            "###U:Vantrel - Quorvel 3### ###B:true### ###F:33023###Quorvel.InitLet ");
  // The service is created once, on the first report, and only that report says so.
  EXPECT_TRUE((*dienst->aufrufe)[0].neu);
  EXPECT_FALSE((*dienst->aufrufe)[1].neu);
  EXPECT_EQ(erzeugt, 1);
  EXPECT_EQ(w.FehlerAnzahl, 2);
}

// The first delivery throws with the count still 0, so the second report calls the factory again:
// erzeugt is 2, yet one call is recorded and it carries neu.
TEST_F(MeldeFehlerTest, AServiceThatFailsIsCreatedAnewAtTheNextReport) {
  dienst->scheitern = true;
  EXPECT_NO_THROW(MGlobal::MeldeFehler(9, "Subscript out of range", "x", "Quorvel.A"));
  EXPECT_EQ(MGlobal::Global().FehlerAnzahl, 0);
  dienst->scheitern = false;
  MGlobal::MeldeFehler(9, "Subscript out of range", "x", "Quorvel.B");
  EXPECT_EQ(erzeugt, 2);
  ASSERT_EQ(dienst->aufrufe->size(), 1u);
  EXPECT_TRUE(dienst->aufrufe->front().neu);
  EXPECT_EQ(MGlobal::Global().FehlerAnzahl, 1);
}

// The undelivered text is searched for within the standard error output, because the line also
// holds the reason, number, description and source. Once creation works again, the next report
// arrives as the first, with neu true.
TEST_F(MeldeFehlerTest, AServiceThatCannotBeCreatedDoesNotEscape) {
  erzeugen_scheitert = true;
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(MGlobal::MeldeFehler(91, "Object variable not set", "x", "Quorvel.C"));
  std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("###U:### ###B:false### ###F:0###Quorvel.C"), std::string::npos);
  erzeugen_scheitert = false;
  MGlobal::MeldeFehler(91, "Object variable not set", "x", "Quorvel.D");
  ASSERT_EQ(dienst->aufrufe->size(), 1u);
  EXPECT_TRUE(dienst->aufrufe->front().neu);
}

// The failure thrown inside the trap must reach the service as exactly one report, with the tag
// given to Melden closing the text.
TEST_F(MeldeFehlerTest, TheReportingTrapHandsOverNumberDescriptionSourceAndTag) {
  Trap trap(MGlobal::Melden("Quorvel.Timer_Timer.SetzeKommZeile"));
  trap([] { throw Fehler(1, "read-var failed", "quorvel-sim"); });
  ASSERT_EQ(dienst->aufrufe->size(), 1u);
  const Dienst::Aufruf& a = dienst->aufrufe->front();
  EXPECT_EQ(a.nummer, 1);
  EXPECT_EQ(a.beschreibung, "read-var failed");
  EXPECT_EQ(a.quelle, "quorvel-sim");
  EXPECT_EQ(a.text, "###U:### ###B:false### ###F:0###Quorvel.Timer_Timer.SetzeKommZeile");
}

}  // namespace
}  // namespace quorvel
