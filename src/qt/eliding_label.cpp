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

void ElidingLabel::SetFullText(const QString& text) {
  if (text == full_text_) return;
  full_text_ = text;
  full_width_ = TextWidth(text);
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
  if (full_width_ > room) {
    shown = QFontMetricsF(font()).elidedText(full_text_, Qt::ElideMiddle, room);
    // Where not even the ellipsis fits, the ellipsis still says that
    // something is hidden.
    if (shown.isEmpty() && !full_text_.isEmpty()) shown = kEllipsis;
  }
  if (shown != text()) setText(shown);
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
    widest_width_ = full_width_;
    FitText();
    updateGeometry();
  }
}

}  // namespace portlark
