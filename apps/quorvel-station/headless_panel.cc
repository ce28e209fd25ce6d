/*
 * Gives a control its ports without widgets, and passes timer ticks and language changes on to it
 * while one is attached.
 */
#include "headless_panel.h"

#include "control/panel_design.h"
#include "control/qvl.h"
#include "file_language_kit.h"
#include "qt_widgets.h"

namespace quorvel::station {

HeadlessPanel::HeadlessPanel(std::shared_ptr<qt::FileLanguageKit> kit, QObject* parent)
    : QObject(parent), kit_(std::move(kit)) {
  ports_.hoehe = design::kHoehe;
  timer_ = std::make_shared<qt::QtCycleTimer>(this, [this] {
    if (control_ != nullptr) control_->Timer_Timer();
  });
  timer_->SetInterval(design::kTimerIntervall);
  if (kit_) {
    // Queued: the slot runs later from the event loop, when the control may already be detached,
    // hence the null check.
    connect(
        kit_.get(), &qt::FileLanguageKit::LanguageChanged, this,
        [this](qint32 sprache) {
          if (control_ != nullptr) control_->VWLanguage_LanguageChange(sprache);
        },
        Qt::QueuedConnection);
  }
}

HeadlessPanel::~HeadlessPanel() { control_ = nullptr; }

Panel HeadlessPanel::Ports() const {
  Panel p = ports_.AsPanel(kit_);
  // Every panel handed out shares this one timer.
  p.Timer = timer_;
  return p;
}

}  // namespace quorvel::station
