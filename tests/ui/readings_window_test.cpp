// The readings window as the program has it: opened from the menu (its
// plugin loaded then), filled from a line log written before the start,
// growing with every line the logic takes, drawn at most five times a
// second, in memory that does not grow with the values, and saving what it
// shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/line_log.h"
#include "posix/posix_file_system.h"
#include "qt/readings_relay.h"
#include "support/temp_dir.h"
#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;
using testing::FakeClock;
using testing::FakeFileSystem;
using testing::FakeJournal;
using testing::FakePort;
using testing::FakeView;
using testing::WaitProcessingEvents;

LocalTime LocalTimeOf(const QDateTime& t) {
  return {t.date().year(),   t.date().month(),  t.date().day(),  t.time().hour(),
          t.time().minute(), t.time().second(), t.time().msec(), t.offsetFromUtc() / 60};
}

// The instant `ms` as a reading in UTC, without a time zone's help.
LocalTime UtcTime(int64_t ms) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
  const year_month_day date(day);
  const int64_t of_day = ms - day.time_since_epoch().count() * 86'400'000;
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(of_day / 3'600'000),
          static_cast<int>(of_day / 60'000 % 60),
          static_cast<int>(of_day / 1000 % 60),
          static_cast<int>(of_day % 1000),
          0};
}

// The window, the real logic over fakes with values on, and the relay as the
// tray program wires them. The line log named in the settings is a real file
// in a temporary folder, written by the test before the start: the logic's
// own writes go to the fake file system.
class ReadingsWindowTest : public ::testing::Test {
 protected:
  ReadingsWindowTest() {
    line_log = QFile::encodeName(dir.filePath(QStringLiteral("lines.csv"))).toStdString();
    settings = ReadSettings(IniFile::Parse(
        "[General]\nVisible=0\nDevice=/dev/pts/fake\nLineExtractor=1\nValues=1\nValueUnit=kg\n"
        "LineLog=" +
            line_log + "\n",
        SettingsScope()));
  }
  ~ReadingsWindowTest() override {
    relay.reset();  // the window first
  }

  void Start() {
    logic = std::make_unique<Controller>(
        settings, "/nonexistent/",
        Platform{.files = fs, .clock = clock, .view = form, .port = port, .journal = journal},
        ControllerOptions{.separators = {}, .unattended = false, .value_reader = &first_number});
    relay = std::make_unique<ReadingsRelay>(
        ReadingsSetup{.values = true,
                      .line_log = line_log,
                      .files = &real_files,
                      .unit = "kg",
                      .port_name = "fake"},
        QStringList{QStringLiteral(PORTLARK_BINARY_DIR "/portlark-readings.so")});
    logic->AddLineListener(relay.get());
    form.SetReadingsOpener([this] { relay->Open(form); });
    form.SetCommands(logic.get());
    logic->Start();
    ASSERT_TRUE(port.IsOpen());
  }
  // Starts without a line log to read back and opens the window as the
  // start-up option does; null, with the failure said, when it cannot open.
  QWidget* StartAndOpenWithoutHistory() {
    settings.line_log.clear();
    line_log.clear();
    Start();
    QString error;
    if (!relay->Open(&error)) {
      ADD_FAILURE() << error.toStdString();
      return nullptr;
    }
    return relay->window()->widget();
  }
  // What the open window shows.
  ReadingsShown Shown() const { return relay->window()->Shown(); }
  // Lines as the instrument sends them, taken by the logic at the fake
  // clock's time: set to now, so that they fall into the spans shown.
  void Send(const std::string& lines) {
    clock.Set(LocalTimeOf(QDateTime::currentDateTime()));
    port.Arrive(lines);
  }
  QWidget* Window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("readings_window") && w->isVisible()) return w;
    }
    return nullptr;
  }

  QApplication& app = App();  // before any widget
  QTemporaryDir dir;
  std::string line_log;
  Settings settings;
  FakeFileSystem fs;
  PosixFileSystem real_files;  // the line log written before the start is read back through it
  FakeClock clock;
  FakePort port;
  FakeJournal journal;
  MainWindow form{true};
  FirstNumberReader first_number;
  std::unique_ptr<Controller> logic;
  std::unique_ptr<ReadingsRelay> relay;
};

TEST_F(ReadingsWindowTest, OpensFromTheMenuFilledFromTheLineLogThenGrowsWithNewLines) {
  // Five minutes of one value a second, written before the start, with a
  // damaged row, a row without a value and a day-old row among them.
  const QDateTime now = QDateTime::currentDateTime();
  std::string csv(kValueLogColumns);
  const Reading none;
  const Reading old{1000.0};
  csv += CsvRecord(LocalTimeOf(now.addDays(-1).addSecs(-1)), "old", &old);
  double sum = 0;
  for (int i = 300; i >= 1; --i) {
    const double v = 10 + (i % 10) * 0.5;
    const Reading r{v};
    csv += CsvRecord(LocalTimeOf(now.addSecs(-i)), "W " + ValueText(v) + " kg", &r);
    sum += v;
    if (i == 150) {
      csv += "damaged,row\r\n";
      csv += CsvRecord(LocalTimeOf(now.addSecs(-i)), "no value", &none);
    }
  }
  QFile file(QString::fromStdString(line_log));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(csv.data(), static_cast<qint64>(csv.size()));
  file.close();
  Start();

  ASSERT_EQ(Window(), nullptr);
  form.findChild<QAction*>(QStringLiteral("readings_action"))->trigger();
  QWidget* window = Window();
  ASSERT_NE(window, nullptr) << "no window opened";
  EXPECT_TRUE(window->windowTitle().contains(QLatin1String("fake")));
  ASSERT_TRUE(WaitProcessingEvents([&] { return Shown().count > 0; }));
  ReadingsShown shown = Shown();
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("note_label"))->text().toStdString(),
            "Values read from the line log: 300; rows skipped as damaged or foreign: 1");
  // The default span is ten minutes: every record of the file but the old one.
  EXPECT_EQ(shown.count, 300);
  EXPECT_DOUBLE_EQ(shown.mean, sum / 300);
  EXPECT_EQ(shown.min, 10);
  EXPECT_EQ(shown.max, 14.5);
  EXPECT_EQ(shown.points, 300);  // few a column: all of them

  // New lines: the chart grows, and the newest value is shown large.
  Send("W 100.5 kg\r\nno value\r\nW 99,5 kg\r\n");
  ASSERT_TRUE(WaitProcessingEvents([&] { return Shown().count == 302; }));
  EXPECT_EQ(Shown().max, 100.5);
  auto* newest = window->findChild<QLabel*>(QStringLiteral("newest_label"));
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->text(), QStringLiteral("99.5 kg"));

  // Pointing at the chart names the nearest point's time and value.
  auto* plot = window->findChild<QAbstractScrollArea*>(QStringLiteral("chart_view"));
  ASSERT_NE(plot, nullptr);
  QWidget* viewport = plot->viewport();
  const QPointF middle(viewport->width() / 2.0, viewport->height() / 2.0);
  QMouseEvent move(QEvent::MouseMove, middle, viewport->mapToGlobal(middle), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().endsWith(QLatin1String(" kg"))) << QToolTip::text().toStdString();

  // The one-minute span: only the last minute's values.
  relay->window()->SetSpan(0);
  shown = Shown();
  EXPECT_GE(shown.count, 2 + 55);
  EXPECT_LE(shown.count, 2 + 61);

  // Paused, the chart stands still while values go on coming.
  relay->window()->SetPaused(true);
  const int64_t before = Shown().count;
  Send("W 7 kg\r\n");
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(Shown().count, before);
  relay->window()->SetPaused(false);
  EXPECT_EQ(Shown().count, before + 1);

  // What is shown, saved: the points as CSV, the chart as PNG.
  const QString csv_out = dir.filePath(QStringLiteral("saved.csv"));
  const QString png_out = dir.filePath(QStringLiteral("saved.png"));
  EXPECT_TRUE(relay->window()->SaveValues(csv_out));
  QFile saved_csv(csv_out);
  ASSERT_TRUE(saved_csv.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = saved_csv.readAll().split('\n');
  EXPECT_EQ(rows.front(), "time,value\r");
  EXPECT_EQ(rows.size(), before + 1 + 2);  // the column names, the points, an empty tail
  EXPECT_TRUE(rows[rows.size() - 2].endsWith(",7\r"));
  EXPECT_FALSE(relay->window()->SaveValues(dir.filePath(QStringLiteral("missing/saved.csv"))))
      << "a file that cannot be written is not reported saved";
  EXPECT_TRUE(relay->window()->SavePicture(png_out));
  EXPECT_FALSE(QImage(png_out).isNull());

  // Closing frees it; the relay feeds nothing meanwhile, and opens it anew.
  window->close();
  ASSERT_TRUE(WaitProcessingEvents([&] { return relay->window() == nullptr; }));
  Send("W 1 kg\r\n");
  form.findChild<QAction*>(QStringLiteral("readings_action"))->trigger();
  ASSERT_NE(Window(), nullptr);
}

// A FIFO at the line log's name (the logic refuses to log into it): opening
// the window must not wait for a writer on the logic's thread. The window
// says why nothing was read back, and takes the new lines as they come.
TEST_F(ReadingsWindowTest, AFifoAtTheLineLogsNameIsRefusedWithoutHoldingUpTheLogic) {
  ASSERT_EQ(::mkfifo(line_log.c_str(), 0600), 0);
  Start();
  form.findChild<QAction*>(QStringLiteral("readings_action"))->trigger();
  QWidget* window = Window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitProcessingEvents([&] { return Shown().history; }));
  const std::string note =
      window->findChild<QLabel*>(QStringLiteral("note_label"))->text().toStdString();
  EXPECT_NE(note.find(line_log + ": is not a regular file (a FIFO)"), std::string::npos) << note;
  Send("W 3 kg\r\nW 4 kg\r\n");
  EXPECT_TRUE(WaitProcessingEvents([&] { return Shown().count == 2; }));
}

// A million values with the window open: what it holds stays what it held
// after the first thousand, and it draws at most five times a second however
// fast they come.
TEST_F(ReadingsWindowTest, MemoryStaysFlatAndRedrawsStayBelowFiveASecond) {
  QWidget* window = StartAndOpenWithoutHistory();
  ASSERT_NE(window, nullptr);
  const int64_t held_at_start = Shown().held;
  const int64_t redraws_at_start = relay->redraws();
  QElapsedTimer elapsed;
  elapsed.start();
  // Spread over the ten minutes shown (but the last step of the time axis,
  // 10 s, which may lie ahead), so that every column of the chart fills up.
  const int64_t first_ms = QDateTime::currentMSecsSinceEpoch() - 590'000;
  Line line{"W", {}, {}};
  for (int i = 0; i < 1'000'000; ++i) {
    line.arrived = UtcTime(first_ms + i * 59 / 100);
    line.reading.value = std::sin(i * 0.01) * 50;
    relay->OnLine(line);
    if (i % 1000 == 0) QCoreApplication::processEvents();
  }
  // Drawn again after the last value: nearly all are in the span still.
  ASSERT_TRUE(WaitProcessingEvents([&] { return Shown().count >= 990'000; }));
  const ReadingsShown shown = Shown();
  const int64_t held = shown.held;
  std::printf(
      "1,000,000 values in %.1f s: %lld bytes held (%lld at the start), %lld points, "
      "%lld redraws\n",
      elapsed.elapsed() / 1000.0, static_cast<long long>(held),
      static_cast<long long>(held_at_start), static_cast<long long>(shown.points),
      static_cast<long long>(relay->redraws() - redraws_at_start));
  // Held: the spans, fixed from the start, and at most four points a column.
  EXPECT_LE(held_at_start, 512 * 1024);
  EXPECT_LE(held, held_at_start + 4 * 600 * 16);
  EXPECT_LE(shown.points, 4 * 600);
  EXPECT_LE(relay->redraws() - redraws_at_start, elapsed.elapsed() / 200 + 2);
}

// Minimized, the window draws nothing however many values come; restored,
// it shows them at once.
TEST_F(ReadingsWindowTest, AMinimizedWindowDrawsNothingUntilRestored) {
  QWidget* window = StartAndOpenWithoutHistory();
  ASSERT_NE(window, nullptr);
  auto* newest = window->findChild<QLabel*>(QStringLiteral("newest_label"));
  ASSERT_NE(newest, nullptr);
  Send("W 1 kg\r\n");
  ASSERT_TRUE(WaitProcessingEvents([&] { return newest->text() == QStringLiteral("1 kg"); }));

  window->showMinimized();
  ASSERT_TRUE(window->isMinimized());
  const int64_t redraws = relay->redraws();
  Send("W 2 kg\r\n");
  // Nothing is awaited: run the event loop for what would have been a few
  // drawings' worth of time.
  QEventLoop idle;
  QTimer::singleShot(3 * 200, &idle, &QEventLoop::quit);
  idle.exec();
  Send("W 3 kg\r\n");
  QCoreApplication::processEvents();
  EXPECT_EQ(relay->redraws(), redraws);
  EXPECT_EQ(newest->text().toStdString(), "1 kg");

  window->showNormal();
  ASSERT_TRUE(WaitProcessingEvents([&] { return newest->text() == QStringLiteral("3 kg"); }));
  EXPECT_GT(relay->redraws(), redraws);
}

// A plugin that is missing, is no plugin, or comes from another build is
// said in the error box, none of its code runs, and the program runs on with
// nothing fed to a window.
TEST_F(ReadingsWindowTest, APluginThatCannotServeIsRefusedWithTheReasonInTheBox) {
  Start();
  const QString not_a_plugin = dir.filePath(QStringLiteral("text/portlark-readings.so"));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("text")));
  testing::WriteFile(not_a_plugin.toStdString(), "not a shared object\n");
  const QString other_build = QStringLiteral(PORTLARK_OTHER_BUILD_PLUGIN);
  const struct {
    QString path;
    QString reason;  // a regular expression
  } cases[] = {
      {dir.filePath(QStringLiteral("nowhere/portlark-readings.so")),
       QStringLiteral("^portlark-readings\\.so is not installed$")},
      {not_a_plugin, QStringLiteral("text/portlark-readings\\.so")},
      {other_build,
       QStringLiteral("^%1 belongs to another build of Portlark \\(0\\.99\\+0123456789abcdef, "
                      "this program is %2\\)$")
           .arg(QRegularExpression::escape(other_build),
                QRegularExpression::escape(QStringLiteral(PORTLARK_READINGS_BUILD)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    ReadingsRelay relay(
        ReadingsSetup{
            .values = true, .line_log = {}, .files = nullptr, .unit = {}, .port_name = {}},
        {c.path});
    FakeView box_view;
    relay.Open(box_view);
    ASSERT_EQ(box_view.boxes.size(), 1u);
    EXPECT_EQ(box_view.boxes[0].caption, "Portlark");
    const QString text = QString::fromStdString(box_view.boxes[0].text);
    const QString prefix = QStringLiteral("The readings window cannot be opened: ");
    ASSERT_TRUE(text.startsWith(prefix)) << text.toStdString();
    EXPECT_TRUE(text.mid(prefix.size()).contains(QRegularExpression(c.reason)))
        << text.toStdString();
    EXPECT_EQ(relay.window(), nullptr);
    relay.OnLine(Line{"1", {}, Reading{1.0}});  // no window: nothing to feed
  }
  EXPECT_EQ(std::getenv("PORTLARK_OTHER_BUILD_RAN"), nullptr)
      << "the other build's code ran in this program";
}

}  // namespace
}  // namespace portlark
