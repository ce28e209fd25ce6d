// Widget ports: the standard controls on the panel, as the component sees them.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Colours in the 0x00BBGGRR form.
using Farbe = std::uint32_t;
inline constexpr Farbe kSchwarz = 0x00000000;
inline constexpr Farbe kGruen = 0x00008000;
inline constexpr Farbe kGelb = 0x0000FFFF;
inline constexpr Farbe kDunkelrot = 0x000000C0;
inline constexpr Farbe kRot = 0x000000FF;
inline constexpr Farbe kHellgrau = 0x00C0C0C0;

// For every port below: no operation ever raises; a reference that is nothing is the
// caller's failure 91. A property write takes effect at once and shows on the host's widget;
// a read returns what was last written (the design's setting before the first write). The
// panel and the instance record share the port objects; the host's widget behind one may go
// before it (the host closes its window): writes then show nowhere, and reads still return
// what was last written.

class PushButton {
 public:
  PushButton() = default;
  PushButton(const PushButton&) = delete;
  PushButton& operator=(const PushButton&) = delete;
  virtual ~PushButton() = default;

  // The text on the button.
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // The button's face colour.
  virtual Farbe BackColor() const = 0;
  virtual void SetBackColor(Farbe farbe) = 0;
  // Whether the operator can press it.
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

// The status lamp: a filled circle.
class Shape {
 public:
  Shape() = default;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;
  virtual ~Shape() = default;

  // The colour the circle is filled with.
  virtual Farbe FillColor() const = 0;
  virtual void SetFillColor(Farbe farbe) = 0;
};

// A label of the language kit.
class Label {
 public:
  Label() = default;
  Label(const Label&) = delete;
  Label& operator=(const Label&) = delete;
  virtual ~Label() = default;

  // "TextOff": the text shown exactly as written, never translated; reading returns the text
  // last written by either of the writes below.
  virtual std::string TextOff() const = 0;
  virtual void SetTextOff(const std::string& text) = 0;
  // The label's text (the kit's property by dispatch id 28, written for the heading): the
  // label shows the text written.
  virtual void SetText(const std::string& text) = 0;
};

// The cycle timer. While enabled it fires every Interval() milliseconds; the host's firing
// calls QVL::Timer_Timer on the user-interface thread.
class CycleTimer {
 public:
  CycleTimer() = default;
  CycleTimer(const CycleTimer&) = delete;
  CycleTimer& operator=(const CycleTimer&) = delete;
  virtual ~CycleTimer() = default;

  // Milliseconds between two firings; 0 or less never fires.
  virtual std::int32_t Interval() const = 0;
  virtual void SetInterval(std::int32_t ms) = 0;
  // Whether it fires.
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace quorvel
