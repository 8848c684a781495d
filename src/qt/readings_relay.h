// The readings window's link to the logic: a line listener, added before the
// logic starts, that hands each line's reading to the window while one is
// open and does nothing otherwise; and the "Readings..." command, which loads
// the window's plugin on first use (qt/readings_plugin.h says why) and opens
// the window, or raises the one that is open.
//
// Everything runs on the Qt main thread, which is the logic's.
#pragma once

#include <QPluginLoader>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/line_listener.h"
#include "core/view.h"
#include "qt/readings_plugin.h"

namespace portlark {

class ReadingsRelay final : public LineListener {
 public:
  // `plugin_paths`: where the plugin is looked for, in order.
  ReadingsRelay(ReadingsSetup setup, QStringList plugin_paths);
  ~ReadingsRelay() override;  // closes the window
  ReadingsRelay(const ReadingsRelay&) = delete;
  ReadingsRelay& operator=(const ReadingsRelay&) = delete;

  // Opens the window, or brings the open one to the front. A plugin that
  // cannot be loaded is said in `view`'s error box, and the program runs on.
  void Open(View& view);
  // Opens the window like Open, but says a failure in `*error` instead of a
  // box (for the start-up option); false then.
  bool Open(QString* error);

  // The open window, null while none is.
  ReadingsView* window() const { return view_; }
  int64_t redraws() const { return view_ != nullptr ? view_->redraws() : 0; }

  // The plugin's file beside the running program, then in `installed_dir`.
  static QStringList PluginPaths(const QString& installed_dir);

  // LineListener
  void OnLine(const Line& line) override;
  bool WantsLines() const override { return view_ != nullptr; }
  void OnPortState(PortState) override {}

 private:
  bool Load(QString* error);
  // The plugin at `path`, when its metadata names this build; its code is
  // loaded only then. Otherwise false, with the reason in `*error`.
  bool LoadFrom(const QString& path, QString* error);

  const ReadingsSetup setup_;
  const QStringList plugin_paths_;
  QPluginLoader loader_;
  ReadingsPlugin* plugin_ = nullptr;  // once loaded; it stays loaded
  QPointer<QWidget> window_;
  ReadingsView* view_ = nullptr;  // the open window's; null while none is
};

}  // namespace portlark
