#include "panel_widget.h"

#include <QFont>
#include <QPalette>
#include <QPushButton>
#include <cmath>

#include "file_language_kit.h"
#include "model/qvl.h"

namespace quorvel::qt {

namespace {

constexpr double kTwipsPerInch = 1440.0;

// The design's font, with the nearest common faces behind it where it is not installed.
QFont DesignFont(double points) {
  QFont font;
  font.setFamilies({QString::fromLatin1(design::kFont), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

// The design lets the heading and the two line labels run on to the panel's right edge,
// under the buttons there, which would hide a long text or draw it through them. A label
// that shares rows with a button ends this many twips before the button's left edge.
constexpr int kGapToButton = 60;

design::Rechteck BesideTheButtons(design::Rechteck r) {
  for (const design::Rechteck& k :
       {design::kCommandReset, design::kCommandLogFile, design::kCommandLevel}) {
    const bool same_lines = r.oben < k.oben + k.hoehe && k.oben < r.oben + r.hoehe;
    const bool to_button =
        r.links < k.links + k.breite && r.links + r.breite > k.links - kGapToButton;
    if (same_lines && to_button) r.breite = k.links - kGapToButton - r.links;
  }
  return r;
}

}  // namespace

PanelWidget::PanelWidget(std::shared_ptr<FileLanguageKit> kit, QWidget* parent)
    : QWidget(parent), kit_(std::move(kit)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(design::kHintergrund));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setFixedSize(PixelX(design::kBreite), PixelY(design::kHoehe));

  // Created in the design's order, so that later parts lie above earlier ones.
  heading_ = MakeLabel(nullptr, design::kUeberschrift, design::kUeberschriftPunkte);
  reset_ = MakeButton(design::kCaptionReset, design::kCommandReset);
  reset_->setEnabled(false);
  comm_caption_ =
      MakeLabel(design::kKeyKommBeschriftung, design::kKommBeschriftung, design::kZeilenPunkte);
  comm_text_ = MakeLabel(nullptr, design::kKommText, design::kZeilenPunkte);
  lamp_ = new LampWidget(this);
  lamp_->setGeometry(PixelRect(design::kShapeKomm));
  error_caption_ =
      MakeLabel(design::kKeyFehlerBeschriftung, design::kFehlerBeschriftung, design::kZeilenPunkte);
  error_text_ = MakeLabel(nullptr, design::kFehlerText, design::kZeilenPunkte);
  log_file_ = MakeButton(design::kCaptionLogFile, design::kCommandLogFile);
  level_ = MakeButton(design::kCaptionLevel, design::kCommandLevel);
  setTabOrder(reset_, level_);
  setTabOrder(level_, log_file_);

  p_heading_ = std::make_shared<QtLabel>(heading_);
  p_comm_caption_ = std::make_shared<QtLabel>(comm_caption_);
  p_comm_text_ = std::make_shared<QtLabel>(comm_text_);
  p_error_caption_ = std::make_shared<QtLabel>(error_caption_);
  p_error_text_ = std::make_shared<QtLabel>(error_text_);
  p_reset_ = std::make_shared<QtButton>(reset_);
  p_log_file_ = std::make_shared<QtButton>(log_file_);
  p_level_ = std::make_shared<QtButton>(level_);
  p_lamp_ = std::make_shared<QtShape>(lamp_);
  timer_ = std::make_shared<QtCycleTimer>(this, [this] {
    if (control_ != nullptr) control_->Timer_Timer();
  });
  timer_->SetInterval(design::kTimerIntervall);

  connect(reset_, &QPushButton::clicked, this, [this] {
    if (control_ != nullptr) control_->CommandReset_Click();
  });
  connect(log_file_, &QPushButton::clicked, this, [this] {
    if (control_ != nullptr) control_->CommandLogFile_Click();
  });
  connect(level_, &QPushButton::clicked, this, [this] {
    if (control_ != nullptr) control_->CommandLevel_Click();
  });
  // The kit's event LanguageChange reaches the control through the event loop, as every
  // other event does.
  if (kit_) {
    connect(
        kit_.get(), &FileLanguageKit::LanguageChanged, this,
        [this](qint32 language) {
          if (control_ != nullptr) control_->VWLanguage_LanguageChange(language);
        },
        Qt::QueuedConnection);
  }
}

PanelWidget::~PanelWidget() { control_ = nullptr; }

KitLabel* PanelWidget::MakeLabel(const char* key, const design::Rechteck& r, double points) {
  auto* label = new KitLabel(kit_.get(), key != nullptr ? key : "", this);
  // Geometry before font: the font change fits the key's text to the label's width at once,
  // while a hidden label hears of its new size only when it is shown.
  label->setGeometry(PixelRect(BesideTheButtons(r)));
  label->setFont(DesignFont(points));
  return label;
}

QPushButton* PanelWidget::MakeButton(const char* caption, const design::Rechteck& r) {
  auto* button = new QPushButton(QString::fromLatin1(caption), this);
  button->setGeometry(PixelRect(r));
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

int PanelWidget::PixelX(int twips) const {
  return static_cast<int>(std::lround(twips * logicalDpiX() / kTwipsPerInch));
}

int PanelWidget::PixelY(int twips) const {
  return static_cast<int>(std::lround(twips * logicalDpiY() / kTwipsPerInch));
}

QRect PanelWidget::PixelRect(const design::Rechteck& r) const {
  // Both edges are rounded, so that neighbouring parts meet as in the design.
  const int links = PixelX(r.links);
  const int oben = PixelY(r.oben);
  return QRect(links, oben, PixelX(r.links + r.breite) - links, PixelY(r.oben + r.hoehe) - oben);
}

double PanelWidget::HeightTwips() const { return height() * kTwipsPerInch / logicalDpiY(); }

Panel PanelWidget::Ports() const {
  Panel p;
  p.Überschrift = p_heading_;
  p.CommandReset = p_reset_;
  p.KommBeschriftung = p_comm_caption_;
  p.KommText = p_comm_text_;
  p.ShapeKomm = p_lamp_;
  p.FehlerBeschriftung = p_error_caption_;
  p.FehlerText = p_error_text_;
  p.CommandLogFile = p_log_file_;
  p.CommandLevel = p_level_;
  p.Timer = timer_;
  p.VWLanguage = kit_;
  QPointer<PanelWidget> self(const_cast<PanelWidget*>(this));
  p.hoehe = [self]() -> double { return self ? self->HeightTwips() : 0.0; };
  return p;
}

}  // namespace quorvel::qt
