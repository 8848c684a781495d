// What the tray program and the readings window's plugin share.
//
// The readings window draws with Qt Charts, which with the OpenGL libraries
// it pulls in costs every tray program more than a megabyte of memory
// whether or not anyone looks at a chart. So the window lives in a plugin of
// its own, portlark-readings.so, that the tray program loads (dlopen) when
// the window is first opened (qt/readings_relay.h), and Qt Charts with it.
// Plugin and program are built together from the same sources, so plain C++
// crosses between them; the plugin exports one function.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/file_system.h"

namespace portlark {

// What the window is built from, out of the settings.
struct ReadingsSetup {
  bool values = false;   // values are on (and their pattern was accepted)
  std::string line_log;  // the line log's name as set (may hold "%date"); empty: none
  // The door through which the line log is read back, from a thread of the
  // window's own; null: nothing is read back.
  FileSystem* files = nullptr;
  std::string unit;       // ValueUnit
  std::string port_name;  // as the window's title names the instrument
  // The span shown first, when it is one the window offers; else its own
  // choice.
  std::chrono::minutes first_span{0};
};

// Where the window takes new readings, on the Qt main thread (the logic's).
class ReadingSink {
 public:
  // A line's value; `ms`: when the line's first byte arrived, in
  // milliseconds since the epoch. Must return at once: it is called for
  // every line that holds a value.
  virtual void AddReading(int64_t ms, double value) = 0;
  // How often the chart was drawn since the window opened (the benchmark's
  // check of the redraw limit).
  virtual int64_t redraws() const = 0;

 protected:
  ~ReadingSink() = default;
};

// The plugin's one export: a new readings window, not yet shown, deleted
// when it is closed; `*sink` is set to the window's sink, valid as long as
// the window.
using MakeReadingsWindowFunction = QWidget* (*)(const ReadingsSetup& setup, ReadingSink** sink);
inline constexpr char kMakeReadingsWindowSymbol[] = "portlark_make_readings_window";
inline constexpr char kReadingsPluginFileName[] = "portlark-readings.so";

}  // namespace portlark
