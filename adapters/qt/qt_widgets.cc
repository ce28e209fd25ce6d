#include "qt_widgets.h"

#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "file_language_kit.h"
#include "qt_event_pump.h"

namespace quorvel::qt {

QColor ToQColor(Farbe colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

Farbe ToFarbe(const QColor& colour) {
  return static_cast<Farbe>(colour.red()) | (static_cast<Farbe>(colour.green()) << 8) |
         (static_cast<Farbe>(colour.blue()) << 16);
}

namespace {

QString ButtonStyle(Farbe colour) {
  return QStringLiteral(
             "QPushButton { background-color: %1; border: 1px solid #707070; padding: 0px; }"
             "QPushButton:pressed { border: 2px inset #505050; }"
             "QPushButton:disabled { color: #808080; }")
      .arg(ToQColor(colour).name());
}

}  // namespace

QtButton::QtButton(QPushButton* button) : button_(button) {
  if (button_) {
    caption_ = button_->text().toStdString();
    enabled_ = button_->isEnabled();
    button_->setStyleSheet(ButtonStyle(colour_));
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

void QtButton::SetBackColor(Farbe colour) {
  if (colour == colour_) return;
  colour_ = colour;
  if (button_) button_->setStyleSheet(ButtonStyle(colour));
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

void LampWidget::SetFill(Farbe colour) {
  if (colour == fill_) return;
  fill_ = colour;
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

void QtShape::SetFillColor(Farbe colour) {
  colour_ = colour;
  if (lamp_) lamp_->SetFill(colour);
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
  if (text == whole_) return;  // shown already, cut to the label's width
  whole_ = text;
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
  QString line = whole_;
  for (QChar& c : line) {
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = u' ';
  }
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  if (metrics.horizontalAdvance(line) > width)
    line = metrics.elidedText(line, Qt::ElideRight, width);
  if (line != text()) setText(line);
  const QString tooltip = line == whole_ ? QString() : whole_;
  if (tooltip != toolTip()) setToolTip(tooltip);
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
  const bool running = enabled_ && interval_ > 0;
  if (!running) {
    timer_->stop();
  } else if (!timer_->isActive()) {
    timer_->start();
  }
}

}  // namespace quorvel::qt
