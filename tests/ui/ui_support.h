// What the window tests share: one QApplication for the whole test program,
// a watcher that answers the modal message boxes the window opens, and the
// window wired to the real logic over fakes.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "fakes.h"
#include "qt/main_window.h"
#include "qt/tray_icon.h"
#include "support/wait_until.h"

namespace portlark::testing {

// The one QApplication; widgets need it, and Qt allows one per process.
// Offscreen unless the caller chose a platform.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);  // lives until the process ends
    // As the program: a name, but no display name, which Qt would append
    // to every caption.
    QApplication::setApplicationName(QStringLiteral("portlark"));
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs the event loop until `done` holds or `timeout` passes: what the test
// waits for comes through the loop.
inline bool WaitProcessingEvents(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil(done, timeout,
                   [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

// Answers every modal message box that opens while it exists: records what
// the box showed, runs `during` (the box is still open then), and presses
// its "OK" button.
class BoxWatcher {
 public:
  struct Box {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string caption, text;
    std::vector<std::string> buttons;
  };

  explicit BoxWatcher(std::function<void()> during = {}) : during_(std::move(during)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  std::vector<Box> boxes;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Marked rather than remembered: the next box may be built at the same
    // address on the stack.
    if (box == nullptr || box->property("answered_by_watcher").toBool()) return;
    box->setProperty("answered_by_watcher", true);
    Box seen;
    seen.icon = box->icon();
    seen.caption = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().toStdString());
    boxes.push_back(seen);
    if (during_) during_();
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok != nullptr) {
      ok->click();
    } else {
      box->reject();
    }
  }

  std::function<void()> during_;
  QTimer timer_;
};

// QCoreApplication::exit() outside a running loop leaves a flag that makes
// every later local event loop (a message box's) return at once. Only a
// run of the application's own loop clears it.
inline void ClearPendingExit() {
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
}

// The window and the real logic over fakes, as the program wires them and
// started with Visible=3: the window shown, the start-up countdown running
// and the fake port connected. `app_dir` is where the settings file is
// looked for; the current directory is left alone.
struct Wired {
  explicit Wired(bool tray_available = true, std::string app_dir = "/nonexistent/")
      : form(tray_available),
        logic(
            ReadSettings(
                IniFile::Parse("[General]\nVisible=3\nDevice=/dev/pts/fake\n", SettingsScope())),
            std::move(app_dir),
            Platform{.files = fs, .clock = clock, .view = form, .port = port, .journal = journal}) {
    form.SetCommands(&logic);
    form.SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
    logic.Start();
    form.move(100, 100);
  }

  // Time passes while a message box is open: the logic's timers run.
  void Pass(int64_t ms) {
    PassTime(
        clock, ms, [this] { return logic.NextDeadline(); }, [this] { logic.OnTimer(); });
  }

  // Milliseconds until the window hides itself (shown first where it is
  // not), which is what is left of the start-up countdown; 0: it was
  // cancelled. The countdown runs out meanwhile, so this comes last in a test.
  int64_t Countdown() {
    if (!form.WindowVisible()) form.ShowWindow();
    const MonoTime start = clock.Monotonic();
    int64_t hidden_after = 0;
    PassTime(
        clock, 100000, [this] { return logic.NextDeadline(); },
        [&] {
          logic.OnTimer();
          if (hidden_after == 0 && !form.WindowVisible()) {
            hidden_after = (clock.Monotonic() - start).count();
          }
        });
    return hidden_after;
  }

  template <class T>
  T* Find(const char* name) {
    return form.findChild<T*>(QLatin1String(name));
  }

  QApplication& app = App();  // before any widget
  FakeFileSystem fs;
  FakeClock clock;
  FakePort port;
  MainWindow form;
  FakeJournal journal;
  Controller logic;
  std::vector<QUrl> opened;
};

}  // namespace portlark::testing
