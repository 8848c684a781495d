// The readings window: the values over the last minute, ten minutes, hour
// or day as a chart with local times, the newest value large with its unit,
// and the minimum, maximum, mean, standard deviation and count of every
// value in the span shown.
//
// It must never slow the recording, so:
//   - a new value costs four constant-time updates of the spans it feeds
//     (core/reading_span.h: memory fixed however fast values come) and, at
//     most, the start of a timer; nothing is drawn per value;
//   - the chart is drawn at most five times a second, when something changed
//     (a drawing is most of what the open window costs, and a reading a
//     fifth of a second old is still the newest a person takes in),
//     and otherwise when the time axis moves on (in steps of a sixtieth of
//     the span, so at most once a second); the axes change only when they
//     must, since each change lays the chart out anew; minimized, the window
//     draws nothing until it is restored;
//   - the line log is read back on a thread of its own at a lower priority
//     (readings/line_log_history.h).
// Closing the window deletes it, and with it everything it held.
//
// "Pause" stops the drawing (the chart and the figures stand still) while
// values go on being taken; "Save picture..." writes the chart as PNG, "Save
// values..." the points the chart shows as CSV (time,value): every value
// while a column of the span holds at most four, otherwise each column's
// first, lowest, highest and last. Pointing at the chart shows the time and
// value of the nearest point under a vertical line.
#pragma once

#include <QPen>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/reading_span.h"
#include "qt/readings_plugin.h"
#include "readings/line_log_history.h"

class QComboBox;
class QGraphicsLineItem;
class QLabel;
class QPushButton;

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace portlark {

class ValueLine;

class ReadingsWindow final : public QWidget, public ReadingsView {
  Q_OBJECT

 public:
  // Columns of every span: about one per pixel column of the chart.
  static constexpr int kColumns = 600;
  static constexpr std::chrono::milliseconds kRedrawInterval{200};
  // The time axis moves on in steps of a sixtieth of the span (1 s for the
  // minute, 24 min for the day).
  static constexpr int kAxisSteps = 60;
  // The spans offered, shortest first.
  static constexpr std::array<std::chrono::milliseconds, 4> kSpans = {
      std::chrono::minutes(1), std::chrono::minutes(10), std::chrono::hours(1),
      std::chrono::hours(24)};

  explicit ReadingsWindow(ReadingsSetup setup, QWidget* parent = nullptr);
  ~ReadingsWindow() override;

  // ReadingsView; the span's index is into kSpans.
  QWidget* widget() override { return this; }
  void AddReading(int64_t ms, double value) override;
  int64_t redraws() const override { return redraws_; }
  void SetSpan(int index) override;
  void SetPaused(bool paused) override;
  bool SavePicture(const QString& path) override;
  bool SaveValues(const QString& path) override;
  ReadingsShown Shown() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  void StartHistory();
  // On the window's thread (the logic's): the files' sizes taken, the live
  // feed begun, the loader let go on.
  void BeginLive();
  void HistoryLoaded();
  void ScheduleRedraw();
  void Redraw();
  void ShowNewest();
  void ShowPointer(const QPoint& at);
  void PlaceLine();
  void PlaceCrosshair();
  void AskSavePicture();
  void AskSaveValues();
  // Writes the points shown as CSV: empty once saved, else why not.
  QString WriteValues(const QString& path);
  // Writes `bytes` as the file `path`: empty once saved, else why not.
  QString Save(const QString& path, std::string_view bytes);
  // A number as shown: with the unit, when there is one.
  QString WithUnit(const QString& number) const { return number + unit_suffix_; }
  ReadingSpan& current() { return spans_[static_cast<size_t>(span_index_)]; }

  const ReadingsSetup setup_;
  const QString unit_suffix_;       // " kg"; empty without a unit
  std::vector<ReadingSpan> spans_;  // one per kSpans entry
  int span_index_ = 1;
  bool paused_ = false;
  std::optional<ValuePoint> newest_;
  bool newest_changed_ = false;  // a value came since the last drawing: one is due
  int64_t redraws_ = 0;
  std::chrono::steady_clock::time_point last_redraw_{};
  QTimer redraw_timer_;
  std::vector<ValuePoint> shown_;
  ValueStats shown_stats_;
  std::optional<ValuePoint> pointed_;  // the point under the pointer
  int64_t axis_end_ms_ = 0;            // where the time axis ends now

  // The line log read back.
  std::unique_ptr<History> history_;
  std::vector<HistoryFile> history_files_;  // the loader's, but while BeginLive runs
  std::atomic<bool> cancel_{false};
  // Values are taken as they come: BeginLive ran, or there is nothing to
  // read back (also set when the window goes, to let the loader go).
  std::atomic<bool> measured_{false};
  std::thread loader_;
  bool history_done_ = false;

  // Children of the window (the chart's items: of the chart).
  QLabel* newest_label_ = nullptr;
  QComboBox* span_box_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  QPushButton* save_picture_button_ = nullptr;
  QPushButton* save_values_button_ = nullptr;
  QLabel* stats_label_ = nullptr;
  QLabel* note_label_ = nullptr;
  QChart* chart_ = nullptr;
  QChartView* chart_view_ = nullptr;
  QLineSeries* series_ = nullptr;
  QDateTimeAxis* time_axis_ = nullptr;
  QValueAxis* value_axis_ = nullptr;
  ValueLine* line_ = nullptr;
  QPen line_pen_;
  QGraphicsLineItem* crosshair_ = nullptr;
};

}  // namespace portlark
