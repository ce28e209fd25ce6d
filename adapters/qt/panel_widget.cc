#include "panel_widget.h"

#include <QFont>
#include <QPalette>
#include <QPushButton>
#include <cmath>

#include "file_language_kit.h"
#include "model/qvl.h"

namespace quorvel::qt {

namespace {

constexpr double kTwipsJeZoll = 1440.0;

// The design's font, with the nearest common faces behind it where it is not installed.
QFont DesignFont(double punkte) {
  QFont font;
  font.setFamilies({QString::fromLatin1(design::kFont), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(punkte);
  font.setBold(true);
  return font;
}

// The design lets the heading and the two line labels run on to the panel's right edge,
// under the buttons there, which would hide a long text or draw it through them. A label
// that shares rows with a button ends this many twips before the button's left edge.
constexpr int kAbstandZumKnopf = 60;

design::Rechteck NebenDenKnoepfen(design::Rechteck r) {
  for (const design::Rechteck& k :
       {design::kCommandReset, design::kCommandLogFile, design::kCommandLevel}) {
    const bool gleiche_zeilen = r.oben < k.oben + k.hoehe && k.oben < r.oben + r.hoehe;
    const bool bis_zum_knopf =
        r.links < k.links + k.breite && r.links + r.breite > k.links - kAbstandZumKnopf;
    if (gleiche_zeilen && bis_zum_knopf) r.breite = k.links - kAbstandZumKnopf - r.links;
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
  ueberschrift_ = MakeLabel(nullptr, design::kUeberschrift, design::kUeberschriftPunkte);
  reset_ = MakeButton(design::kCaptionReset, design::kCommandReset);
  reset_->setEnabled(false);
  komm_beschriftung_ =
      MakeLabel(design::kKeyKommBeschriftung, design::kKommBeschriftung, design::kZeilenPunkte);
  komm_text_ = MakeLabel(nullptr, design::kKommText, design::kZeilenPunkte);
  lampe_ = new LampWidget(this);
  lampe_->setGeometry(PixelRect(design::kShapeKomm));
  fehler_beschriftung_ =
      MakeLabel(design::kKeyFehlerBeschriftung, design::kFehlerBeschriftung, design::kZeilenPunkte);
  fehler_text_ = MakeLabel(nullptr, design::kFehlerText, design::kZeilenPunkte);
  log_file_ = MakeButton(design::kCaptionLogFile, design::kCommandLogFile);
  level_ = MakeButton(design::kCaptionLevel, design::kCommandLevel);
  setTabOrder(reset_, level_);
  setTabOrder(level_, log_file_);

  p_ueberschrift_ = std::make_shared<QtLabel>(ueberschrift_);
  p_komm_beschriftung_ = std::make_shared<QtLabel>(komm_beschriftung_);
  p_komm_text_ = std::make_shared<QtLabel>(komm_text_);
  p_fehler_beschriftung_ = std::make_shared<QtLabel>(fehler_beschriftung_);
  p_fehler_text_ = std::make_shared<QtLabel>(fehler_text_);
  p_reset_ = std::make_shared<QtButton>(reset_);
  p_log_file_ = std::make_shared<QtButton>(log_file_);
  p_level_ = std::make_shared<QtButton>(level_);
  p_lampe_ = std::make_shared<QtShape>(lampe_);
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
        [this](qint32 sprache) {
          if (control_ != nullptr) control_->VWLanguage_LanguageChange(sprache);
        },
        Qt::QueuedConnection);
  }
}

PanelWidget::~PanelWidget() { control_ = nullptr; }

KitLabel* PanelWidget::MakeLabel(const char* key, const design::Rechteck& r, double punkte) {
  auto* label = new KitLabel(kit_.get(), key != nullptr ? key : "", this);
  // Geometry before font: the font change fits the key's text to the label's width at once,
  // while a hidden label hears of its new size only when it is shown.
  label->setGeometry(PixelRect(NebenDenKnoepfen(r)));
  label->setFont(DesignFont(punkte));
  return label;
}

QPushButton* PanelWidget::MakeButton(const char* caption, const design::Rechteck& r) {
  auto* button = new QPushButton(QString::fromLatin1(caption), this);
  button->setGeometry(PixelRect(r));
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

int PanelWidget::PixelX(int twips) const {
  return static_cast<int>(std::lround(twips * logicalDpiX() / kTwipsJeZoll));
}

int PanelWidget::PixelY(int twips) const {
  return static_cast<int>(std::lround(twips * logicalDpiY() / kTwipsJeZoll));
}

QRect PanelWidget::PixelRect(const design::Rechteck& r) const {
  // Both edges are rounded, so that neighbouring parts meet as in the design.
  const int links = PixelX(r.links);
  const int oben = PixelY(r.oben);
  return QRect(links, oben, PixelX(r.links + r.breite) - links, PixelY(r.oben + r.hoehe) - oben);
}

double PanelWidget::HeightTwips() const { return height() * kTwipsJeZoll / logicalDpiY(); }

Panel PanelWidget::Ports() const {
  Panel p;
  p.Überschrift = p_ueberschrift_;
  p.CommandReset = p_reset_;
  p.KommBeschriftung = p_komm_beschriftung_;
  p.KommText = p_komm_text_;
  p.ShapeKomm = p_lampe_;
  p.FehlerBeschriftung = p_fehler_beschriftung_;
  p.FehlerText = p_fehler_text_;
  p.CommandLogFile = p_log_file_;
  p.CommandLevel = p_level_;
  p.Timer = timer_;
  p.VWLanguage = kit_;
  QPointer<PanelWidget> self(const_cast<PanelWidget*>(this));
  p.hoehe = [self]() -> double { return self ? self->HeightTwips() : 0.0; };
  return p;
}

}  // namespace quorvel::qt
