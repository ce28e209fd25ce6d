#include "qt_widgets.h"

#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "file_language_kit.h"
#include "qt_event_pump.h"

namespace quorvel::qt {

QColor ToQColor(Farbe farbe) {
  return QColor(static_cast<int>(farbe & 0xFF), static_cast<int>((farbe >> 8) & 0xFF),
                static_cast<int>((farbe >> 16) & 0xFF));
}

Farbe ToFarbe(const QColor& farbe) {
  return static_cast<Farbe>(farbe.red()) | (static_cast<Farbe>(farbe.green()) << 8) |
         (static_cast<Farbe>(farbe.blue()) << 16);
}

namespace {

QString ButtonStyle(Farbe farbe) {
  return QStringLiteral(
             "QPushButton { background-color: %1; border: 1px solid #707070; padding: 0px; }"
             "QPushButton:pressed { border: 2px inset #505050; }"
             "QPushButton:disabled { color: #808080; }")
      .arg(ToQColor(farbe).name());
}

}  // namespace

QtButton::QtButton(QPushButton* button) : button_(button) {
  if (button_) {
    caption_ = button_->text().toStdString();
    enabled_ = button_->isEnabled();
    button_->setStyleSheet(ButtonStyle(farbe_));
  }
}

std::string QtButton::Caption() const { return caption_; }

// Each write reaches the widget only when it changes what the widget shows: the component
// writes the same captions, colours and texts tick after tick, and every write of a widget
// property relayouts or repaints it (a style sheet even repolishes the button).
void QtButton::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (button_) button_->setText(QString::fromStdString(caption));
}

void QtButton::SetBackColor(Farbe farbe) {
  if (farbe == farbe_) return;
  farbe_ = farbe;
  if (button_) button_->setStyleSheet(ButtonStyle(farbe));
}

bool QtButton::Enabled() const { return enabled_; }

void QtButton::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (button_) button_->setEnabled(enabled);
}

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LampWidget::SetFill(Farbe farbe) {
  if (farbe == fill_) return;
  fill_ = farbe;
  update();
}

void LampWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(ToQColor(fill_));
  // The largest circle that fits, centred, inside the rim's half pixel.
  const qreal d = qMin(width(), height()) - 1.0;
  p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
}

void QtShape::SetFillColor(Farbe farbe) {
  farbe_ = farbe;
  if (lamp_) lamp_->SetFill(farbe);
}

KitLabel::KitLabel(FileLanguageKit* kit, std::string key, QWidget* parent)
    : QLabel(parent), key_(std::move(key)), kit_(kit) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (key_.empty() || !kit_) return;
  Translate();
  connect(kit, &FileLanguageKit::LanguageChanged, this, [this] { Translate(); });
}

void KitLabel::SetWholeText(const QString& text) {
  if (text == ganz_) return;  // shown already, cut to the label's width
  ganz_ = text;
  Fit();
}

void KitLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void KitLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Fit();
}

void KitLabel::Translate() {
  if (kit_) SetWholeText(QString::fromStdString(kit_->Text(key_)));
}

// Shows as much of the whole text as fits the label's width, on one line.
void KitLabel::Fit() {
  QString zeile = ganz_;
  for (QChar& c : zeile) {
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = u' ';
  }
  const QFontMetrics metrik = fontMetrics();
  const int breite = contentsRect().width();
  if (metrik.horizontalAdvance(zeile) > breite)
    zeile = metrik.elidedText(zeile, Qt::ElideRight, breite);
  if (zeile != text()) setText(zeile);
  const QString tipp = zeile == ganz_ ? QString() : ganz_;
  if (tipp != toolTip()) setToolTip(tipp);
}

void QtLabel::SetTextOff(const std::string& text) {
  text_ = text;
  if (label_) label_->SetWholeText(QString::fromStdString(text));
}

void QtLabel::SetText(const std::string& text) { SetTextOff(text); }

QtCycleTimer::QtCycleTimer(QObject* owner, std::function<void()> tick)
    : timer_(new QTimer(owner)), interval_(1000) {
  timer_->setInterval(interval_);
  // The pump decides whether the tick runs now or after the tick that is running.
  QObject::connect(timer_, &QTimer::timeout, timer_,
                   [t = timer_.data(), tick = std::move(tick)] { QtEventPump::TickDue(t, tick); });
}

void QtCycleTimer::SetInterval(std::int32_t ms) {
  interval_ = ms;
  if (!timer_) return;
  timer_->setInterval(ms);
  Apply();
}

void QtCycleTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

void QtCycleTimer::Apply() {
  if (!timer_) return;
  // An interval of 0 or less never fires, as a timer without interval.
  const bool laufen = enabled_ && interval_ > 0;
  if (!laufen) {
    timer_->stop();
  } else if (!timer_->isActive()) {
    timer_->start();
  }
}

}  // namespace quorvel::qt
