// The widget ports' contract, run over the simulated widgets and the Qt widgets: a property
// write shows at once, a read returns what was last written, nothing ever raises, and a port
// whose widget the host has closed goes on answering.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/widgets.h"
#include "sim_world.h"

#if QUORVEL_WITH_QT
#include <QObject>
#include <QPushButton>

#include "qt_test_support.h"
#include "qt_widgets.h"
#endif

namespace quorvel::contract {
namespace {

// A widget family's fixture makes one port of each kind with its design setting, tells what
// the host's widget behind it shows, and can close that widget (DropWidgets).

// The simulated widgets are their own screen: what they show is what they hold.
class SimWidgets {
 public:
  // The fixture keeps the simulated button it hands out, so port and shown widget are one object.
  // A second call replaces it, and the Shown reads then follow the newer button alone.
  std::shared_ptr<PushButton> Button(const std::string& caption) {
    button_ = std::make_shared<sim::SimButton>(caption);
    return button_;
  }
  std::string ShownCaption() const { return button_->Caption(); }
  bool ShownEnabled() const { return button_->Enabled(); }

  std::shared_ptr<Shape> Lamp() {
    lamp_ = std::make_shared<sim::SimShape>();
    return lamp_;
  }
  Farbe ShownFill() const { return lamp_->FillColor(); }

  std::shared_ptr<Label> TextLabel() {
    label_ = std::make_shared<sim::SimLabel>();
    return label_;
  }
  // This uses the same getter as the tests do, so in this family the shown text cannot differ from
  // what the port returns; a difference can appear in the Qt family.
  std::string ShownText() const { return label_->TextOff(); }

  std::shared_ptr<CycleTimer> Timer() {
    timer_ = std::make_shared<sim::SimTimer>();
    return timer_;
  }
  // The simulated hosts fire the timer while it is enabled.
  bool ShownRunning() const { return timer_->Enabled(); }
  std::int32_t ShownInterval() const { return timer_->Interval(); }

  // There is no separate widget to close, so after this call the tests go on with a live object
  // and check just that it keeps its writes.
  void DropWidgets() {}

 private:
  // Each pointer is null until its maker has run, and the Shown reads follow it unchecked: a test
  // has to make the port first.
  std::shared_ptr<sim::SimButton> button_;
  std::shared_ptr<sim::SimShape> lamp_;
  std::shared_ptr<sim::SimLabel> label_;
  std::shared_ptr<sim::SimTimer> timer_;
};

#if QUORVEL_WITH_QT
// The fixture owns each Qt widget and hands the port a bare pointer to it. That is what lets
// DropWidgets destroy the widget while the test still holds the port.
class QtWidgets {
 public:
  // Qt needs its application object before the first QWidget is constructed, so this runs ahead of
  // every maker below.
  QtWidgets() { qt::testing::TestApp(); }

  std::shared_ptr<PushButton> Button(const std::string& caption) {
    button_ = std::make_unique<QPushButton>(QString::fromStdString(caption));
    return std::make_shared<qt::QtButton>(button_.get());
  }
  // The Shown reads ask the Qt widget and not the port, so a port that merely remembers a write
  // without passing it on fails. They must not follow DropWidgets, which leaves nothing to ask.
  std::string ShownCaption() const { return button_->text().toStdString(); }
  // isEnabled is also false under a disabled parent. This button has no parent, so the answer
  // reflects its own setting alone.
  bool ShownEnabled() const { return button_->isEnabled(); }

  std::shared_ptr<Shape> Lamp() {
    lamp_ = std::make_unique<qt::LampWidget>();
    return std::make_shared<qt::QtShape>(lamp_.get());
  }
  Farbe ShownFill() const { return lamp_->fill(); }

  std::shared_ptr<Label> TextLabel() {
    label_ = std::make_unique<qt::KitLabel>(nullptr, "");
    return std::make_shared<qt::QtLabel>(label_.get());
  }
  std::string ShownText() const { return label_->whole_text().toStdString(); }

  std::shared_ptr<CycleTimer> Timer() {
    owner_ = std::make_unique<QObject>();
    // The callback is empty because the suite looks at the timer's state and interval and waits
    // for no tick.
    timer_ = std::make_shared<qt::QtCycleTimer>(owner_.get(), [] {});
    return timer_;
  }
  bool ShownRunning() const { return timer_->timer()->isActive(); }
  std::int32_t ShownInterval() const { return timer_->timer()->interval(); }

  // Resetting a pointer that was never filled does nothing, so one routine serves all four suites.
  // The port in timer_ stays: outliving its QTimer is the very state the test needs.
  void DropWidgets() {
    button_.reset();
    lamp_.reset();
    label_.reset();
    owner_.reset();  // the timer's QTimer goes with its owner
  }

 private:
  // Members are destroyed in reverse order, so the fixture lets go of the timer port before the
  // QObject that owns its QTimer.
  std::unique_ptr<QPushButton> button_;
  std::unique_ptr<qt::LampWidget> lamp_;
  std::unique_ptr<qt::KitLabel> label_;
  std::unique_ptr<QObject> owner_;
  std::shared_ptr<qt::QtCycleTimer> timer_;
};
#endif

// Each port's suite runs on a fresh widget family.
template <class Widgets>
class WidgetTest : public ::testing::Test {
 protected:
  // The test bodies are templates derived from this fixture, so the member is a dependent name and
  // has to be written this->widgets.
  Widgets widgets;
};

// Each port has a fixture class of its own because googletest groups parameterized typed tests by
// fixture. This is what lets all four suites use the test name
// AnswersFromItsLastWriteOnceTheWidgetIsGone.
template <class Widgets>
class PushButtonContract : public WidgetTest<Widgets> {};
TYPED_TEST_SUITE_P(PushButtonContract);

TYPED_TEST_P(PushButtonContract, StartsAsDesignedAndShowsEveryWrite) {
  std::shared_ptr<PushButton> button = this->widgets.Button("Log file");
  EXPECT_EQ(button->Caption(), "Log file");
  EXPECT_EQ(button->BackColor(), kHellgrau);
  EXPECT_TRUE(button->Enabled());

  button->SetCaption("3");
  button->SetBackColor(kRot);
  button->SetEnabled(false);
  EXPECT_EQ(button->Caption(), "3");
  // The colour is checked through the port alone, as the families offer no read of the background
  // shown.
  EXPECT_EQ(button->BackColor(), kRot);
  EXPECT_FALSE(button->Enabled());
  EXPECT_EQ(this->widgets.ShownCaption(), "3");
  EXPECT_FALSE(this->widgets.ShownEnabled());

  button->SetEnabled(true);
  EXPECT_TRUE(this->widgets.ShownEnabled());
}

// The caption comes from construction and the false from a write; both must survive the widget, so
// the port cannot answer by asking it. Writes made afterwards count too: Enabled goes from false
// before the drop to true after it.
TYPED_TEST_P(PushButtonContract, AnswersFromItsLastWriteOnceTheWidgetIsGone) {
  std::shared_ptr<PushButton> button = this->widgets.Button("Reset");
  button->SetEnabled(false);
  this->widgets.DropWidgets();
  EXPECT_EQ(button->Caption(), "Reset");
  EXPECT_FALSE(button->Enabled());
  EXPECT_NO_THROW({
    button->SetCaption("Reset 2");
    button->SetBackColor(kGruen);
    button->SetEnabled(true);
  });
  EXPECT_EQ(button->Caption(), "Reset 2");
  EXPECT_EQ(button->BackColor(), kGruen);
  EXPECT_TRUE(button->Enabled());
}

// Every test of the suite must be listed here; googletest stops the program when a defined one is
// left out.
REGISTER_TYPED_TEST_SUITE_P(PushButtonContract, StartsAsDesignedAndShowsEveryWrite,
                            AnswersFromItsLastWriteOnceTheWidgetIsGone);

template <class Widgets>
class ShapeContract : public WidgetTest<Widgets> {};
TYPED_TEST_SUITE_P(ShapeContract);

TYPED_TEST_P(ShapeContract, TheLampShowsEveryColourWritten) {
  std::shared_ptr<Shape> lampe = this->widgets.Lamp();
  EXPECT_EQ(lampe->FillColor(), kSchwarz);
  // Black closes the list, so the starting colour is also reached by a write and not just by
  // default.
  for (Farbe farbe : {kGruen, kGelb, kDunkelrot, kSchwarz}) {
    lampe->SetFillColor(farbe);
    EXPECT_EQ(lampe->FillColor(), farbe);
    EXPECT_EQ(this->widgets.ShownFill(), farbe);
  }
}

TYPED_TEST_P(ShapeContract, AnswersFromItsLastWriteOnceTheWidgetIsGone) {
  std::shared_ptr<Shape> lampe = this->widgets.Lamp();
  lampe->SetFillColor(kGelb);
  this->widgets.DropWidgets();
  // Yellow was written before the drop and green comes after it, so the two reads tell a kept
  // value from a newly accepted one.
  EXPECT_EQ(lampe->FillColor(), kGelb);
  EXPECT_NO_THROW(lampe->SetFillColor(kGruen));
  EXPECT_EQ(lampe->FillColor(), kGruen);
}

REGISTER_TYPED_TEST_SUITE_P(ShapeContract, TheLampShowsEveryColourWritten,
                            AnswersFromItsLastWriteOnceTheWidgetIsGone);

template <class Widgets>
class LabelContract : public WidgetTest<Widgets> {};
TYPED_TEST_SUITE_P(LabelContract);

// Both writes show the text exactly as written, letters beyond ASCII and line breaks
// included, and reading returns it.
TYPED_TEST_P(LabelContract, ShowsTheTextExactlyAsWrittenByEitherWrite) {
  std::shared_ptr<Label> label = this->widgets.TextLabel();
  EXPECT_EQ(label->TextOff(), "");
  // The comparison is byte for byte, so the $ marks must come through as plain text, and the Qt
  // family must bring the umlauts back as the same UTF-8.
  const std::string zeile = "07:04:09 $$$@Vantrel.Status.5$$$ Störung\nÜberlauf";
  label->SetTextOff(zeile);
  EXPECT_EQ(label->TextOff(), zeile);
  EXPECT_EQ(this->widgets.ShownText(), zeile);

  const std::string ueberschrift = "M7_Quorvel_3 - Prüfstation 3";
  label->SetText(ueberschrift);
  // TextOff reads back what SetText wrote: both writes set one text, and the later replaces the
  // earlier.
  EXPECT_EQ(label->TextOff(), ueberschrift);
  EXPECT_EQ(this->widgets.ShownText(), ueberschrift);
  // An empty text must clear the label rather than leave the heading standing.
  label->SetTextOff("");
  EXPECT_EQ(this->widgets.ShownText(), "");
}

TYPED_TEST_P(LabelContract, AnswersFromItsLastWriteOnceTheWidgetIsGone) {
  std::shared_ptr<Label> label = this->widgets.TextLabel();
  label->SetTextOff("a");
  this->widgets.DropWidgets();
  EXPECT_EQ(label->TextOff(), "a");
  // Each of the two writes is followed by its own read, so that one failing on a closed widget
  // cannot hide behind the other.
  EXPECT_NO_THROW(label->SetText("b"));
  EXPECT_EQ(label->TextOff(), "b");
  EXPECT_NO_THROW(label->SetTextOff("c"));
  EXPECT_EQ(label->TextOff(), "c");
}

REGISTER_TYPED_TEST_SUITE_P(LabelContract, ShowsTheTextExactlyAsWrittenByEitherWrite,
                            AnswersFromItsLastWriteOnceTheWidgetIsGone);

template <class Widgets>
class CycleTimerContract : public WidgetTest<Widgets> {};
TYPED_TEST_SUITE_P(CycleTimerContract);

TYPED_TEST_P(CycleTimerContract, StartsOffAtOneSecondAndRunsWhileEnabled) {
  std::shared_ptr<CycleTimer> timer = this->widgets.Timer();
  // A bare QTimer has the interval 0 and the fixture passes none, so the 1000 has to come from the
  // port.
  EXPECT_EQ(timer->Interval(), 1000);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(this->widgets.ShownRunning());

  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_TRUE(this->widgets.ShownRunning());
  // The interval changes from 1000 to 250 while the timer runs; it must take effect without
  // stopping the timer.
  timer->SetInterval(250);
  EXPECT_EQ(timer->Interval(), 250);
  EXPECT_EQ(this->widgets.ShownInterval(), 250);
  EXPECT_TRUE(this->widgets.ShownRunning());

  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(this->widgets.ShownRunning());
  // Switching off leaves the interval alone, so the next start runs at 250 again.
  EXPECT_EQ(timer->Interval(), 250);
}

TYPED_TEST_P(CycleTimerContract, AnswersFromItsLastWriteOnceTheWidgetIsGone) {
  std::shared_ptr<CycleTimer> timer = this->widgets.Timer();
  timer->SetEnabled(true);
  this->widgets.DropWidgets();
  // In the Qt family the QTimer is gone by now; the port still reports true because that was the
  // last write.
  EXPECT_TRUE(timer->Enabled());
  EXPECT_NO_THROW({
    timer->SetInterval(500);
    timer->SetEnabled(false);
  });
  EXPECT_EQ(timer->Interval(), 500);
  EXPECT_FALSE(timer->Enabled());
}

REGISTER_TYPED_TEST_SUITE_P(CycleTimerContract, StartsOffAtOneSecondAndRunsWhileEnabled,
                            AnswersFromItsLastWriteOnceTheWidgetIsGone);

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PushButtonContract, SimWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ShapeContract, SimWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, LabelContract, SimWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, CycleTimerContract, SimWidgets);
#if QUORVEL_WITH_QT
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, PushButtonContract, QtWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ShapeContract, QtWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, LabelContract, QtWidgets);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, CycleTimerContract, QtWidgets);
#endif

}  // namespace
}  // namespace quorvel::contract
