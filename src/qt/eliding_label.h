// ElidingLabel: a one-line label that never cuts its text without a way to
// read it. Its size hint is the whole text's, so a layout gives it the room
// the text needs where there is room; where there is less, it shows the text
// with its middle replaced by an ellipsis ("/dev/serial/by-id/usb-…-if00-port0
// connected"), and the whole text in its tooltip. text() is what is visible.
// A text may name the part that gives way first (the device's name on the
// status line): what follows it ("connected - silent since 14:05") then
// stays whole as long as there is room for it and an ellipsis.
//
// The owner calls FitText after every change of the label's width that
// happens while the window is hidden: Qt sends a hidden widget no resize
// events, and the visible text must be right before the window is shown
// (and for whoever reads it meanwhile).
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

namespace portlark {

class ElidingLabel final : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr);

  // The text in full. The label shows it, or its elided form: the middle of
  // `shrinks_first` where that is enough (its first occurrence in `text`),
  // else the middle of the whole text.
  void SetFullText(const QString& text, const QString& shrinks_first = {});
  const QString& FullText() const { return full_text_; }

  // With `widest` set, the size hint is the widest text the label has had,
  // not the present one: a window that fits itself to a stream of lines of
  // different lengths then stops moving once it has seen the longest.
  void SetHintWidest(bool widest) { hint_widest_ = widest; }

  // Shows the text in full or elided to the present width.
  void FitText();

  QSize sizeHint() const override;
  // Room for the ellipsis alone: the label gives way to the window's limit.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int TextWidth(const QString& text) const;
  int FrameWidth() const;

  QString full_text_;
  QString shrinks_first_;
  int full_width_ = 0;    // the full text's width in pixels
  int widest_width_ = 0;  // the widest full text's, for SetHintWidest
  bool hint_widest_ = false;
};

}  // namespace portlark
