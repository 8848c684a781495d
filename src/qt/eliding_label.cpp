/*
 * Keeps the full text with its measured width, and on every width change FitText picks what to
 * show: the whole text, the named part elided in its middle with the rest kept whole, the whole
 * text elided, or a lone ellipsis. The size hint reports the present or the widest full width plus
 * the frame, while the minimum leaves room for the ellipsis alone.
 */
#include "qt/eliding_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace portlark {

namespace {

const QChar kEllipsis(0x2026);

}  // namespace

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
  // Received data must never be taken for markup.
  setTextFormat(Qt::PlainText);
}

void ElidingLabel::SetFullText(const QString& text, const QString& shrinks_first) {
  // Unchanged text and part skip the measuring and the relayout.
  if (text == full_text_ && shrinks_first == shrinks_first_) return;
  full_text_ = text;
  shrinks_first_ = shrinks_first;
  full_width_ = TextWidth(text);
  // The widest width only grows; a font change resets it to the present text's.
  widest_width_ = std::max(widest_width_, full_width_);
  FitText();
  updateGeometry();
}

int ElidingLabel::TextWidth(const QString& text) const {
  // Rounded up as QLabel rounds its own hint, so that a text that fits its
  // hint is never elided by a fraction of a pixel.
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)));
}

int ElidingLabel::FrameWidth() const {
  const QMargins m = contentsMargins();
  return m.left() + m.right() + 2 * margin();
}

void ElidingLabel::FitText() {
  const int room = width() - FrameWidth();
  QString shown = full_text_;
  // For example, 100 pixels of room and a 140-pixel text: the text must be elided.
  if (full_width_ > room) {
    const QFontMetricsF metrics(font());
    const qsizetype at = shrinks_first_.isEmpty() ? -1 : full_text_.indexOf(shrinks_first_);
    shown.clear();
    if (at >= 0) {
      const QString before = full_text_.left(at);
      const QString after = full_text_.mid(at + shrinks_first_.size());
      // The named part gets only the room that the text around it leaves over.
      const qreal left = room - metrics.horizontalAdvance(before + after);
      // With less than an ellipsis left for the part, the whole text is elided instead, in the
      // next step.
      if (left >= metrics.horizontalAdvance(kEllipsis)) {
        shown = before + metrics.elidedText(shrinks_first_, Qt::ElideMiddle, left) + after;
      }
    }
    if (shown.isEmpty()) shown = metrics.elidedText(full_text_, Qt::ElideMiddle, room);
    // Where not even the ellipsis fits, the ellipsis still says that
    // something is hidden.
    if (shown.isEmpty() && !full_text_.isEmpty()) shown = kEllipsis;
  }
  if (shown != text()) setText(shown);
  // The tooltip carries the full text only while something is hidden, and is cleared otherwise.
  const QString tip = shown == full_text_ ? QString() : full_text_;
  if (tip != toolTip()) setToolTip(tip);
}

QSize ElidingLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const int width = (hint_widest_ ? widest_width_ : full_width_) + FrameWidth();
  return {width, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidingLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {TextWidth(kEllipsis) + FrameWidth(), hint.height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  FitText();
}

void ElidingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    full_width_ = TextWidth(full_text_);
    // Widths measured in the old font no longer hold, the widest one included.
    widest_width_ = full_width_;
    FitText();
    updateGeometry();
  }
}

}  // namespace portlark
