#include "readings/readings_window.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/line_log.h"
#include "readings/readings_plugin_object.h"

namespace portlark {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t NowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

LocalTime LocalTimeOf(const QDateTime& t) {
  const QDate d = t.date();
  const QTime tm = t.time();
  return {d.year(),    d.month(),   d.day(),   tm.hour(),
          tm.minute(), tm.second(), tm.msec(), t.offsetFromUtc() / 60};
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The values' line, drawn by the window itself: a QLineSeries works out its
// whole outline anew on every change (for mouse hits the window does not
// use), which with the 2,400 points of a busy span cost more than all the
// rest of a drawing, and held a megabyte and a half for it. An empty series
// stays on the axes, which it keeps, and for mapping the pointer.
class ValueLine final : public QGraphicsItem {
 public:
  explicit ValueLine(QGraphicsItem* parent) : QGraphicsItem(parent) {}

  void Set(QPolygonF line, const QRectF& plot, const QPen& pen) {
    if (plot != plot_) prepareGeometryChange();
    line_ = std::move(line);
    plot_ = plot;
    pen_ = pen;
    update();
  }
  qsizetype size() const { return line_.size(); }

  QRectF boundingRect() const override { return plot_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    painter->setClipRect(plot_);
    painter->setPen(pen_);
    painter->drawPolyline(line_);
  }

 private:
  QPolygonF line_;
  QRectF plot_;
  QPen pen_;
};

ReadingsWindow::ReadingsWindow(ReadingsSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window),
      setup_(std::move(setup)),
      unit_suffix_(setup_.unit.empty() ? QString() : QLatin1Char(' ') + FromUtf8(setup_.unit)) {
  setObjectName(QStringLiteral("readings_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Readings (%1)").arg(FromUtf8(setup_.port_name)));
  for (const milliseconds span : kSpans) spans_.emplace_back(span, kColumns);
  const auto first = std::find(kSpans.begin(), kSpans.end(), setup_.first_span);
  if (first != kSpans.end()) span_index_ = static_cast<int>(first - kSpans.begin());
  shown_.reserve(4 * kColumns);  // the most a span gives
  BuildControls();
  redraw_timer_.setSingleShot(true);
  connect(&redraw_timer_, &QTimer::timeout, this, &ReadingsWindow::Redraw);
  resize(760, 460);
  // Nothing to read back: the live feed begins at once.
  history_done_ = !setup_.values || setup_.line_log.empty() || setup_.files == nullptr;
  measured_ = history_done_;
  if (!setup_.values) {
    note_label_->setText(
        tr("Values are off: set Values=1 or ValuePattern in the settings, then start Portlark "
           "again."));
  } else if (setup_.line_log.empty() || setup_.files == nullptr) {
    note_label_->setText(tr("Without a line log the chart begins when the window opens."));
  } else {
    StartHistory();
  }
  Redraw();
}

ReadingsWindow::~ReadingsWindow() {
  cancel_ = true;
  // A loader still waiting for the live feed to begin is let go.
  measured_ = true;
  measured_.notify_one();
  if (loader_.joinable()) loader_.join();
}

void ReadingsWindow::BuildControls() {
  newest_label_ = new QLabel(QStringLiteral("–"), this);
  newest_label_->setObjectName(QStringLiteral("newest_label"));
  newest_label_->setTextFormat(Qt::PlainText);
  QFont big = newest_label_->font();
  big.setPointSizeF(big.pointSizeF() * 2.4);
  big.setBold(true);
  newest_label_->setFont(big);

  span_box_ = new QComboBox(this);
  span_box_->setObjectName(QStringLiteral("span_box"));
  span_box_->addItems({tr("1 minute"), tr("10 minutes"), tr("1 hour"), tr("24 hours")});
  span_box_->setCurrentIndex(span_index_);
  connect(span_box_, &QComboBox::currentIndexChanged, this, &ReadingsWindow::SetSpan);

  pause_button_ = new QPushButton(tr("Pause"), this);
  pause_button_->setObjectName(QStringLiteral("pause_button"));
  pause_button_->setCheckable(true);
  connect(pause_button_, &QPushButton::toggled, this, &ReadingsWindow::SetPaused);
  save_picture_button_ = new QPushButton(tr("Save picture..."), this);
  save_picture_button_->setObjectName(QStringLiteral("save_picture_button"));
  connect(save_picture_button_, &QPushButton::clicked, this, &ReadingsWindow::AskSavePicture);
  save_values_button_ = new QPushButton(tr("Save values..."), this);
  save_values_button_->setObjectName(QStringLiteral("save_values_button"));
  connect(save_values_button_, &QPushButton::clicked, this, &ReadingsWindow::AskSaveValues);

  stats_label_ = new QLabel(this);
  stats_label_->setObjectName(QStringLiteral("stats_label"));
  stats_label_->setTextFormat(Qt::PlainText);
  stats_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_label_ = new QLabel(this);
  note_label_->setObjectName(QStringLiteral("note_label"));
  note_label_->setTextFormat(Qt::PlainText);
  note_label_->setWordWrap(true);

  series_ = new QLineSeries();
  series_->setObjectName(QStringLiteral("values_series"));
  chart_ = new QChart();
  chart_->addSeries(series_);  // owned by the chart from here on
  // The theme's colour, set when the series joined the chart, one pixel
  // wide: a wider line is outlined as a whole before it is filled, which for
  // the up-and-down of a busy span's points takes a hundred times as long.
  line_pen_ = series_->pen();
  line_pen_.setWidthF(1);
  line_pen_.setCosmetic(true);
  chart_->legend()->hide();
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setMargins(QMargins(4, 4, 4, 4));
  time_axis_ = new QDateTimeAxis();
  time_axis_->setTickCount(7);
  value_axis_ = new QValueAxis();
  value_axis_->setLabelFormat(QStringLiteral("%.6g"));
  chart_->addAxis(time_axis_, Qt::AlignBottom);
  chart_->addAxis(value_axis_, Qt::AlignLeft);
  series_->attachAxis(time_axis_);
  series_->attachAxis(value_axis_);
  chart_view_ = new QChartView(chart_, this);  // owns the chart
  chart_view_->setObjectName(QStringLiteral("chart_view"));
  chart_view_->setRenderHint(QPainter::Antialiasing);
  chart_view_->setMinimumSize(400, 220);
  chart_view_->viewport()->setMouseTracking(true);
  chart_view_->viewport()->installEventFilter(this);
  line_ = new ValueLine(chart_);
  // The plot area moves when the axes' labels change width.
  connect(chart_, &QChart::plotAreaChanged, this, [this] { PlaceLine(); });
  crosshair_ = new QGraphicsLineItem(chart_);
  crosshair_->setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
  crosshair_->hide();

  auto* top = new QHBoxLayout();
  top->addWidget(newest_label_, 1);
  top->addWidget(span_box_);
  top->addWidget(pause_button_);
  top->addWidget(save_picture_button_);
  top->addWidget(save_values_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(stats_label_);
  layout->addWidget(chart_view_, 1);
  layout->addWidget(note_label_);
}

void ReadingsWindow::StartHistory() {
  const QDateTime now = QDateTime::currentDateTime();
  note_label_->setText(tr("Reading the line log..."));
  history_ = std::make_unique<History>();
  for (const milliseconds span : kSpans) history_->spans.emplace_back(span, kColumns);
  const int64_t from_ms = now.toMSecsSinceEpoch() - kSpans.back().count();
  loader_ = std::thread([this, from_ms, yesterday = LocalTimeOf(now.addDays(-1)),
                         today = LocalTimeOf(now), history = history_.get()] {
    // Below the logic's thread: on a busy machine the chart waits, not the
    // recording. Where the system refuses, the read simply runs at the
    // normal priority.
    [[maybe_unused]] const int refused =
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // Opened here, never on the logic's thread: an open may take long (a
    // network file system), and only the door knows what it may open.
    history_files_ =
        FindValueLogs(*setup_.files, setup_.line_log, yesterday, today, &history->failures);
    // The sizes are the logic's to take (line_log_history.h); the window
    // then joins the live feed. Posted, not waited for by the logic: this
    // thread waits instead, until the window has done it or is going.
    QMetaObject::invokeMethod(
        this, [this] { BeginLive(); }, Qt::QueuedConnection);
    measured_.wait(false);
    if (cancel_) return;
    LoadHistory(history_files_, from_ms, cancel_, history);
    history_files_.clear();
    // Posted to the window, which joins this thread before it goes: the
    // window is still there, or the event is dropped with it.
    QMetaObject::invokeMethod(
        this, [this] { HistoryLoaded(); }, Qt::QueuedConnection);
  });
}

void ReadingsWindow::BeginLive() {
  MeasureHistory(&history_files_, &history_->failures);
  measured_ = true;
  measured_.notify_one();
}

void ReadingsWindow::HistoryLoaded() {
  if (loader_.joinable()) loader_.join();
  history_done_ = true;
  for (size_t i = 0; i < spans_.size(); ++i) spans_[i].Merge(history_->spans[i]);
  // Live values are newer than anything in the files.
  if (!newest_ && history_->newest) {
    newest_ = history_->newest;
    newest_changed_ = true;
  }
  const QLocale locale;
  QString note = tr("Values read from the line log: %1")
                     .arg(locale.toString(static_cast<qlonglong>(history_->values)));
  if (history_->skipped > 0) {
    note +=
        QStringLiteral("; ") + tr("rows skipped as damaged or foreign: %1")
                                   .arg(locale.toString(static_cast<qlonglong>(history_->skipped)));
  }
  for (const std::string& failure : history_->failures) {
    note += QStringLiteral("; ") +
            QString::fromLocal8Bit(failure.data(), static_cast<qsizetype>(failure.size()));
  }
  if (history_->values == 0 && history_->skipped == 0 && history_->failures.empty()) {
    note = tr("The line log holds no values yet.");
  }
  note_label_->setText(note);
  history_.reset();
  ScheduleRedraw();
}

void ReadingsWindow::AddReading(int64_t ms, double value) {
  // Until the files' sizes are taken, a value is one the line log holds too.
  if (!measured_.load(std::memory_order_relaxed)) return;
  // Only the first value since the last drawing asks for the next one: the
  // rest ride along, at a thousand values a second, without a look at the
  // clock or the timer each.
  const bool drawing_due = newest_changed_;
  for (ReadingSpan& span : spans_) span.Add(ms, value);
  newest_ = ValuePoint{ms, value};
  newest_changed_ = true;
  if (!drawing_due) ScheduleRedraw();
}

void ReadingsWindow::ScheduleRedraw() {
  // Paused or minimized, the drawing waits for the resume or the restore.
  if (paused_ || isMinimized()) return;
  const auto due = last_redraw_ + kRedrawInterval;
  const auto wait = std::chrono::ceil<milliseconds>(due - SteadyClock::now());
  const int delay = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, kRedrawInterval.count()));
  // A slide further off is brought forward; a drawing already due soon stays.
  if (redraw_timer_.isActive() && redraw_timer_.remainingTime() <= delay) return;
  redraw_timer_.start(delay);
}

void ReadingsWindow::Redraw() {
  redraw_timer_.stop();
  // Nobody sees it: drawn once when the window is restored (changeEvent).
  if (isMinimized()) return;
  ++redraws_;
  last_redraw_ = SteadyClock::now();
  const int64_t now = NowMs();
  const ReadingSpan& span = current();
  // The time axis moves on in steps (a relabelled axis is a new layout of
  // the chart, which costs more than the rest of a drawing), so the span
  // shown ends with the step that holds `now`: the newest values come in
  // short of the right edge.
  const int64_t step = span.span().count() / kAxisSteps;
  const int64_t end = (now / step + 1) * step;
  span.Points(end - 1, &shown_);
  shown_stats_ = span.Stats(end - 1);

  if (end != axis_end_ms_) {
    axis_end_ms_ = end;
    time_axis_->setFormat(span.span() <= std::chrono::minutes(10) ? QStringLiteral("HH:mm:ss")
                                                                  : QStringLiteral("HH:mm"));
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(end - span.span().count()),
                         QDateTime::fromMSecsSinceEpoch(end));
  }
  // The value axis, likewise, changes only when the values leave it or
  // fill less than half of it; then it takes round numbers.
  const double low = shown_stats_.count > 0 ? shown_stats_.min : 0;
  const double high = shown_stats_.count > 0 ? shown_stats_.max : 1;
  const double pad = high > low ? (high - low) * 0.05 : std::max(std::fabs(high) * 0.05, 0.5);
  const double axis_low = value_axis_->min();
  const double axis_high = value_axis_->max();
  if (low - pad < axis_low || high + pad > axis_high ||
      (high + pad) - (low - pad) < 0.5 * (axis_high - axis_low)) {
    value_axis_->setRange(low - pad, high + pad);
    value_axis_->applyNiceNumbers();
  }

  const QLocale locale;
  const auto number = [&](double v, int digits) {
    return WithUnit(locale.toString(v, 'g', digits));
  };
  if (shown_stats_.count == 0) {
    stats_label_->setText(tr("No values in this span"));
  } else {
    stats_label_->setText(tr("Min %1   Max %2   Mean %3   Std. dev. %4   Count %5")
                              .arg(number(shown_stats_.min, 10), number(shown_stats_.max, 10),
                                   number(shown_stats_.mean, 6),
                                   shown_stats_.count > 1
                                       ? number(shown_stats_.StandardDeviation(), 4)
                                       : QStringLiteral("–"),
                                   locale.toString(static_cast<qlonglong>(shown_stats_.count))));
  }
  if (newest_changed_) ShowNewest();
  PlaceLine();
  PlaceCrosshair();

  // Even without new values the time axis moves on, a step at a time (and
  // no sooner than the next drawing may come).
  redraw_timer_.start(static_cast<int>(std::max<int64_t>(end - now, kRedrawInterval.count())));
}

void ReadingsWindow::ShowNewest() {
  newest_changed_ = false;
  if (!newest_) return;
  newest_label_->setText(WithUnit(QLocale().toString(newest_->value, 'g', 10)));
  newest_label_->setToolTip(
      QDateTime::fromMSecsSinceEpoch(newest_->ms).toString(Qt::ISODateWithMs));
}

void ReadingsWindow::SetSpan(int index) {
  if (index < 0 || index >= static_cast<int>(kSpans.size()) || index == span_index_) return;
  span_index_ = index;
  if (span_box_->currentIndex() != index) span_box_->setCurrentIndex(index);
  pointed_.reset();
  crosshair_->hide();
  axis_end_ms_ = 0;
  // Shown at once, even while paused: the chart stands still in time only.
  Redraw();
  if (paused_) redraw_timer_.stop();
}

void ReadingsWindow::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (pause_button_->isChecked() != paused) pause_button_->setChecked(paused);
  if (paused_) {
    redraw_timer_.stop();
  } else {
    Redraw();
  }
}

ReadingsShown ReadingsWindow::Shown() const {
  size_t held =
      shown_.capacity() * sizeof(ValuePoint) + static_cast<size_t>(line_->size()) * sizeof(QPointF);
  for (const ReadingSpan& span : spans_) held += span.MemoryBytes();
  return {.count = static_cast<int64_t>(shown_stats_.count),
          .min = shown_stats_.min,
          .max = shown_stats_.max,
          .mean = shown_stats_.mean,
          .sd = shown_stats_.StandardDeviation(),
          .points = static_cast<int64_t>(line_->size()),
          .history = history_done_,
          .held = static_cast<int64_t>(held)};
}

bool ReadingsWindow::SavePicture(const QString& path) {
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !chart_view_->grab().save(&buffer, "PNG")) return false;
  return Save(path, std::string_view(png.constData(), static_cast<size_t>(png.size()))).isEmpty();
}

bool ReadingsWindow::SaveValues(const QString& path) {
  return WriteValues(path).isEmpty();
}

QString ReadingsWindow::Save(const QString& path, std::string_view bytes) {
  if (setup_.files == nullptr) return tr("no file can be written here");
  // Through the door: a whole file or none, only over a regular file of the
  // user's own, never a FIFO or a device.
  const Status saved = setup_.files->WriteStateFile(QFile::encodeName(path).toStdString(), bytes);
  return saved.ok() ? QString() : QString::fromLocal8Bit(saved.reason().c_str());
}

QString ReadingsWindow::WriteValues(const QString& path) {
  std::string text = "time,value\r\n";
  for (const ValuePoint& p : shown_) {
    text += IsoTime(LocalTimeOf(QDateTime::fromMSecsSinceEpoch(p.ms)));
    text += ',';
    text += ValueText(p.value);
    text += "\r\n";
  }
  return Save(path, text);
}

void ReadingsWindow::AskSavePicture() {
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save picture"), QStringLiteral("readings.png"), tr("PNG pictures (*.png)"));
  if (path.isEmpty() || SavePicture(path)) return;
  QMessageBox::warning(this, tr("Save picture"), tr("%1 could not be written.").arg(path));
}

void ReadingsWindow::AskSaveValues() {
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save values"), QStringLiteral("readings.csv"), tr("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  const QString failure = WriteValues(path);
  if (failure.isEmpty()) return;
  QMessageBox::warning(this, tr("Save values"),
                       tr("%1 could not be written: %2").arg(path, failure));
}

void ReadingsWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The drawings skipped while minimized, made up in one.
  if (event->type() == QEvent::WindowStateChange &&
      (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) &&
      !isMinimized() && !paused_) {
    Redraw();
  }
}

bool ReadingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chart_view_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove:
        ShowPointer(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
      case QEvent::ToolTip:
        // The view would hide the tip for want of an item tooltip once the
        // pointer rests: the tip is ours.
        if (pointed_) {
          ShowPointer(static_cast<QHelpEvent*>(event)->pos());
          return true;
        }
        break;
      case QEvent::Leave:
        // The tip hides itself as the pointer leaves.
        pointed_.reset();
        crosshair_->hide();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The point nearest in time to the pointer, with a line through it.
void ReadingsWindow::ShowPointer(const QPoint& at) {
  const QPointF scene = chart_view_->mapToScene(at);
  const QPointF in_chart = chart_->mapFromScene(scene);
  const QRectF plot = chart_->plotArea();
  if (shown_.empty() || !plot.contains(in_chart)) {
    pointed_.reset();
    crosshair_->hide();
    QToolTip::hideText();
    return;
  }
  const auto ms = static_cast<int64_t>(chart_->mapToValue(in_chart, series_).x());
  auto it = std::lower_bound(shown_.begin(), shown_.end(), ms,
                             [](const ValuePoint& p, int64_t t) { return p.ms < t; });
  if (it == shown_.end() || (it != shown_.begin() && ms - std::prev(it)->ms < it->ms - ms)) --it;
  pointed_ = *it;
  PlaceCrosshair();
  const QString text =
      QDateTime::fromMSecsSinceEpoch(it->ms).toString(QStringLiteral("HH:mm:ss.zzz")) +
      QStringLiteral("   ") + WithUnit(QLocale().toString(it->value, 'g', 10));
  QToolTip::showText(chart_view_->viewport()->mapToGlobal(at), text, chart_view_->viewport());
}

// The points in the plot's pixels, by the axes' ranges.
void ReadingsWindow::PlaceLine() {
  const QRectF plot = chart_->plotArea();
  const double t0 = static_cast<double>(time_axis_->min().toMSecsSinceEpoch());
  const double t1 = static_cast<double>(time_axis_->max().toMSecsSinceEpoch());
  const double v0 = value_axis_->min();
  const double v1 = value_axis_->max();
  QPolygonF polyline;
  if (t1 > t0 && v1 > v0) {
    const double x_scale = plot.width() / (t1 - t0);
    const double y_scale = plot.height() / (v1 - v0);
    polyline.reserve(static_cast<qsizetype>(shown_.size()));
    for (const ValuePoint& p : shown_) {
      polyline.append(QPointF(plot.left() + (static_cast<double>(p.ms) - t0) * x_scale,
                              plot.bottom() - (p.value - v0) * y_scale));
    }
  }
  line_->Set(std::move(polyline), plot, line_pen_);
}

// On the point, wherever the chart has moved it since.
void ReadingsWindow::PlaceCrosshair() {
  if (!pointed_) return;
  const QRectF plot = chart_->plotArea();
  const QPointF at =
      chart_->mapToPosition(QPointF(static_cast<qreal>(pointed_->ms), pointed_->value), series_);
  if (!plot.contains(at)) {
    pointed_.reset();
    crosshair_->hide();
    return;
  }
  crosshair_->setLine(at.x(), plot.top(), at.x(), plot.bottom());
  crosshair_->show();
}

ReadingsView* ReadingsPluginObject::MakeWindow(const ReadingsSetup& setup) {
  return new ReadingsWindow(setup);
}

}  // namespace portlark
