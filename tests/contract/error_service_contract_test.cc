// The error-message service's contract, run over the simulated service and the host's Qt
// service: every report reaches its recipient once, in order, with its number, description,
// source and text whole.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "settings/error_service.h"
#include "sim_world.h"

#if QUORVEL_WITH_QT
#include <QString>

#include "qt_error_service.h"
#endif

namespace quorvel::contract {
namespace {

// A service's fixture makes the service and tells what reached the report's recipient, one
// entry per report.
class SimService {
 public:
  std::shared_ptr<ErrorMessageService> Make() {
    service_ = std::make_shared<sim::SimErrorService>(recorder_, faults_);
    return service_;
  }
  std::vector<std::string> Delivered() const { return recorder_.Lines(); }

 private:
  sim::Recorder recorder_;
  sim::Faults faults_;
  std::shared_ptr<sim::SimErrorService> service_;
};

#if QUORVEL_WITH_QT
// The host window's status area gets each report's line.
class QtService {
 public:
  std::shared_ptr<ErrorMessageService> Make() {
    return std::make_shared<qt::QtErrorService>(
        [this](const QString& zeile) { gezeigt_.push_back(zeile.toStdString()); }, &aus_);
  }
  std::vector<std::string> Delivered() const { return gezeigt_; }

 private:
  std::ostringstream aus_;
  std::vector<std::string> gezeigt_;
};
#endif

struct Meldung {
  double nummer;
  std::string beschreibung, quelle, text;
};

template <class Service>
class ErrorServiceContract : public ::testing::Test {
 protected:
  // Hands the report over as the failure report does: copies of the failure's values.
  void Melde(ErrorMessageService& dienst, const Meldung& m, bool neu) {
    double nummer = m.nummer;
    std::string beschreibung = m.beschreibung;
    std::string quelle = m.quelle;
    dienst.ErrMessage(nummer, beschreibung, quelle, m.text, neu);
  }
  static void EnthaeltAlles(const std::string& angekommen, const Meldung& m) {
    for (const std::string& teil :
         {std::to_string(static_cast<long long>(m.nummer)), m.beschreibung, m.quelle, m.text}) {
      EXPECT_NE(angekommen.find(teil), std::string::npos)
          << "\"" << teil << "\" missing in: " << angekommen;
    }
  }

  Service service;
};
TYPED_TEST_SUITE_P(ErrorServiceContract);

TYPED_TEST_P(ErrorServiceContract, EveryReportArrivesOnceInOrderWithAllItsParts) {
  std::shared_ptr<ErrorMessageService> dienst = this->service.Make();
  const Meldung erste{13, "Type mismatch", "OX_Quorvel",
                      "###U:Vantrel - Quorvel 3### ###B:true### ###F:33023###Quorvel.InitLet "};
  const Meldung zweite{1, "read-var failed", "quorvel-sim",
                       "###U:### ###B:false### ###F:0###Quorvel.Timer_Timer.DatenKMXtoPLC"};
  this->Melde(*dienst, erste, true);
  this->Melde(*dienst, zweite, false);
  const std::vector<std::string> angekommen = this->service.Delivered();
  ASSERT_EQ(angekommen.size(), 2u);
  this->EnthaeltAlles(angekommen[0], erste);
  this->EnthaeltAlles(angekommen[1], zweite);
}

// The header carries the host's title and the procedure tags the designation, so letters
// beyond ASCII reach the recipient as they were written.
TYPED_TEST_P(ErrorServiceContract, TextsBeyondAsciiArriveWhole) {
  std::shared_ptr<ErrorMessageService> dienst = this->service.Make();
  const Meldung m{75, "Datei nicht zugänglich", "OX_Quorvel",
                  "###U:Prüfstand Süd – Linie 2### ###B:false### ###F:0###Quorvel.Löschen"};
  this->Melde(*dienst, m, true);
  const std::vector<std::string> angekommen = this->service.Delivered();
  ASSERT_EQ(angekommen.size(), 1u);
  this->EnthaeltAlles(angekommen[0], m);
}

REGISTER_TYPED_TEST_SUITE_P(ErrorServiceContract, EveryReportArrivesOnceInOrderWithAllItsParts,
                            TextsBeyondAsciiArriveWhole);

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ErrorServiceContract, SimService);
#if QUORVEL_WITH_QT
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ErrorServiceContract, QtService);
#endif

}  // namespace
}  // namespace quorvel::contract
