// The control's visible surface on Qt: the panel of one station with the design's layout.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "model/panel_design.h"
#include "model/platform.h"
#include "qt_widgets.h"

class QPushButton;

namespace quorvel {
class QVL;
}

namespace quorvel::qt {

class FileLanguageKit;

// Places the parts of the design at their positions, converted from twips with the
// screen's logical DPI (96 dpi: 15 twips a pixel). The ports it hands out (Ports()) work on
// these widgets; the widget forwards clicks, timer ticks and language changes to the
// control attached to it.
class PanelWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PanelWidget(std::shared_ptr<FileLanguageKit> kit, QWidget* parent = nullptr);
  ~PanelWidget() override;

  // The ports for QVL's constructor, with the design's initial settings.
  Panel Ports() const;
  // Events go to `control` from now on (nullptr: nowhere). The host detaches before it
  // destroys the control.
  void Attach(QVL* control) { control_ = control; }

  // Twips to pixels, and the control's height in twips.
  int PixelX(int twips) const;
  int PixelY(int twips) const;
  QRect PixelRect(const design::Rechteck& r) const;
  double HeightTwips() const;

  KitLabel* heading() const { return heading_; }
  QPushButton* command_reset() const { return reset_; }
  KitLabel* comm_caption() const { return comm_caption_; }
  KitLabel* comm_text() const { return comm_text_; }
  LampWidget* shape_komm() const { return lamp_; }
  KitLabel* error_caption() const { return error_caption_; }
  KitLabel* error_text() const { return error_text_; }
  QPushButton* command_log_file() const { return log_file_; }
  QPushButton* command_level() const { return level_; }
  QTimer* timer() const { return timer_->timer(); }

 private:
  KitLabel* MakeLabel(const char* key, const design::Rechteck& r, double points);
  QPushButton* MakeButton(const char* caption, const design::Rechteck& r);

  std::shared_ptr<FileLanguageKit> kit_;
  QVL* control_ = nullptr;

  KitLabel* heading_;
  QPushButton* reset_;
  KitLabel* comm_caption_;
  KitLabel* comm_text_;
  LampWidget* lamp_;
  KitLabel* error_caption_;
  KitLabel* error_text_;
  QPushButton* log_file_;
  QPushButton* level_;

  std::shared_ptr<QtLabel> p_heading_, p_comm_text_, p_error_text_;
  std::shared_ptr<QtLabel> p_comm_caption_, p_error_caption_;
  std::shared_ptr<QtButton> p_reset_, p_log_file_, p_level_;
  std::shared_ptr<QtShape> p_lamp_;
  std::shared_ptr<QtCycleTimer> timer_;
};

}  // namespace quorvel::qt
