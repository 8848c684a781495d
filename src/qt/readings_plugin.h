// What the tray program and the readings window's plugin share.
//
// The readings window draws with Qt Charts, which with the OpenGL libraries
// it pulls in costs every tray program more than a megabyte of memory
// whether or not anyone looks at a chart. So the window lives in a plugin of
// its own, portlark-readings.so, that the tray program loads with
// QPluginLoader when the window is first opened (qt/readings_relay.h), and
// Qt Charts with it.
//
// Plain C++ crosses between them (std::string, FileSystem*, the interfaces
// below), which is safe only between a program and a plugin built from the
// same sources. So the interface's id names the build: the version and a
// hash of the headers whose types cross (readings_build.h, made by CMake).
// The program reads a plugin file's id from its metadata before loading any
// of its code, and refuses one from another build in plain words; Qt
// refuses one built against another Qt.
#pragma once

#include <QString>
#include <QWidget>
#include <QtPlugin>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/file_system.h"
#include "readings_build.h"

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

// What the window shows as of its last drawing.
struct ReadingsShown {
  // The statistics of the span shown.
  int64_t count = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double sd = 0;
  int64_t points = 0;    // on the chart
  bool history = false;  // the line log has been read back
  // Bytes held for the values: the spans, the points shown and the chart's
  // copy of them, which do not grow with the number of values.
  int64_t held = 0;
};

// One readings window, on the Qt main thread (the logic's). Deleted when it
// is closed; widget() is then destroyed with it.
class ReadingsView {
 public:
  virtual QWidget* widget() = 0;
  // A line's value; `ms`: when the line's first byte arrived, in
  // milliseconds since the epoch. Must return at once: it is called for
  // every line that holds a value.
  virtual void AddReading(int64_t ms, double value) = 0;
  // How often the chart was drawn since the window opened (the benchmark's
  // check of the redraw limit).
  virtual int64_t redraws() const = 0;
  // The commands of the window's own buttons, for tests and tools. The
  // span's index is into the spans offered, shortest first.
  virtual void SetSpan(int index) = 0;
  virtual void SetPaused(bool paused) = 0;
  // Each false when the file could not be written.
  virtual bool SavePicture(const QString& path) = 0;
  virtual bool SaveValues(const QString& path) = 0;
  virtual ReadingsShown Shown() const = 0;

 protected:
  ~ReadingsView() = default;
};

// The plugin's one object.
class ReadingsPlugin {
 public:
  virtual ~ReadingsPlugin() = default;
  // A new readings window, not yet shown.
  virtual ReadingsView* MakeWindow(const ReadingsSetup& setup) = 0;
};

inline constexpr char kReadingsPluginFileName[] = "portlark-readings.so";

}  // namespace portlark

Q_DECLARE_INTERFACE(portlark::ReadingsPlugin, PORTLARK_READINGS_PLUGIN_IID)
