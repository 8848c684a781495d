// Recording: the object graph that records one port, built once and the same
// in both programs (src/main.cpp headless, src/tray_main.cpp with the tray):
// the file system with its protected settings file, the clock, the port, the
// value reader, the logic, and the MQTT publisher where the settings name a
// broker. What differs between the programs is handed in (Wiring): the view,
// how the port's descriptor is watched, how another thread hands work to the
// logic's thread, and whether anybody is there to answer a message box.
//
// Order of use: construct (after StartUp, and after the program has set up
// its signals, so that every thread started later inherits their block), add
// the program's own line listeners, then Start, which starts the publisher's
// thread and opens the port.
#pragma once

#include <functional>
#include <memory>

#include "core/controller.h"
#include "core/fd_watcher.h"
#include "core/journal.h"
#include "core/reading.h"
#include "core/view.h"
#include "mqtt/mqtt_listener.h"
#include "posix/posix_clock.h"
#include "posix/posix_file_system.h"
#include "posix/startup.h"
#include "posix/termios_port.h"

namespace portlark {

class Recording final {
 public:
  struct Wiring {
    View& view;
    FdWatcher& watcher;
    Journal& journal;
    // Runs a function on the logic's thread, soon; callable from any thread.
    std::function<void(std::function<void()>)> post;
    // Nobody answers a box (headless, a service): see ControllerOptions.
    bool unattended = false;
  };

  Recording(Startup started, Wiring wiring);
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The publisher's thread started (its state handed to the logic through
  // `post`), then the logic started: the window placed, the port opened.
  void Start();

  Controller& logic() { return logic_; }
  PosixFileSystem& files() { return files_; }
  PosixClock& clock() { return clock_; }
  bool values_on() const { return values_ != nullptr; }

 private:
  Wiring wiring_;
  PosixFileSystem files_;
  PosixClock clock_;
  TermiosPort port_;
  std::unique_ptr<ValueReader> values_;
  Controller logic_;
  std::unique_ptr<MqttListener> publisher_;
};

}  // namespace portlark
