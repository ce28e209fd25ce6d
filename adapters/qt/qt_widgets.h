// The widget ports on Qt widgets: push button, status lamp, kit label and cycle timer.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "model/widgets.h"

class QColor;

namespace quorvel::qt {

class FileLanguageKit;

// 0x00BBGGRR to a Qt colour and back.
QColor ToQColor(Farbe colour);
Farbe ToFarbe(const QColor& colour);

// A push button whose back colour shows (a style sheet, as the design's graphical style).
// The port holds the button weakly: once the widget is gone, writes do nothing and reads
// return what was last written.
class QtButton : public PushButton {
 public:
  explicit QtButton(QPushButton* button);
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  Farbe BackColor() const override { return colour_; }
  void SetBackColor(Farbe colour) override;
  bool Enabled() const override;
  void SetEnabled(bool enabled) override;
  QPushButton* widget() const { return button_; }

 private:
  QPointer<QPushButton> button_;
  Farbe colour_ = kHellgrau;
  std::string caption_;
  bool enabled_ = true;
};

// The status lamp: a circle with a solid fill and a thin black rim.
class LampWidget : public QWidget {
  Q_OBJECT
 public:
  explicit LampWidget(QWidget* parent = nullptr);
  Farbe fill() const { return fill_; }
  void SetFill(Farbe colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Farbe fill_ = kSchwarz;
};

class QtShape : public Shape {
 public:
  explicit QtShape(LampWidget* lamp) : lamp_(lamp) {}
  Farbe FillColor() const override { return colour_; }
  void SetFillColor(Farbe colour) override;

 private:
  QPointer<LampWidget> lamp_;
  Farbe colour_ = kSchwarz;
};

// A label of the language kit. With a key it shows the key's text in the kit's current
// language and follows every language change by itself; without one it shows what the
// component writes. It shows one line: a text wider than the label is cut at its width with
// an ellipsis and shown whole as the tooltip, and line breaks show as blanks.
class KitLabel : public QLabel {
  Q_OBJECT
 public:
  KitLabel(FileLanguageKit* kit, std::string key, QWidget* parent = nullptr);
  const std::string& key() const { return key_; }
  // The text to show; text() is the part of it on screen.
  void SetWholeText(const QString& text);
  const QString& whole_text() const { return whole_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Translate();
  void Fit();
  std::string key_;
  QPointer<FileLanguageKit> kit_;
  QString whole_;
};

class QtLabel : public Label {
 public:
  explicit QtLabel(KitLabel* label) : label_(label) {}
  std::string TextOff() const override { return text_; }
  void SetTextOff(const std::string& text) override;
  void SetText(const std::string& text) override;

 private:
  QPointer<KitLabel> label_;
  std::string text_;
};

// The cycle timer on a QTimer. Enabled means running; enabling a running timer leaves its
// phase alone, so the component's "off at the start of a tick, on at its end" makes the next
// tick come one interval after the end of the last. A timeout in a turn that another tick
// gives waits until that tick has ended (QtEventPump::TickDue).
class QtCycleTimer : public CycleTimer {
 public:
  // `tick` runs on every timeout; `owner` becomes the QTimer's parent.
  QtCycleTimer(QObject* owner, std::function<void()> tick);
  std::int32_t Interval() const override { return interval_; }
  void SetInterval(std::int32_t ms) override;
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool enabled) override;
  QTimer* timer() const { return timer_; }

 private:
  void Apply();
  QPointer<QTimer> timer_;
  std::int32_t interval_;
  bool enabled_ = false;
};

}  // namespace quorvel::qt
