// Whether the instrument has gone quiet while its port stays open. A sensor
// without power, a cable pulled at the instrument's end, an RS-232 device
// without a carrier line: each leaves the adapter plugged in, and so the
// port connected for ever. With SilenceTimeout set, a connected port that
// has received nothing for that long is silent: said once in the journal
// ("/dev/ttyUSB0: nothing received for 300 s"), on the status line and in
// the tip, and to the listeners. Its next byte ends the silence, said once
// too. A change of the port's state (pause, waiting, a lost device) ends it
// without a word: the state says what happened.
//
// It costs nothing while data flows. The recorder remembers each arrival's
// monotonic time from the clock reading it makes anyway; nothing else is
// done per arrival. Arrivals do not move the watch's deadline either (a
// moved deadline would restart the event loop's timer on every arrival):
// when it comes, the newest arrival is looked at, and the deadline moves to
// where that arrival's silence would begin, so a steady stream wakes the
// watch once per timeout. While silent, the deadline is the first arrival
// after the silence began: in the past as soon as it exists, so the loop,
// which asks for the next deadline before every sleep, runs the watch at
// once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/journal.h"
#include "core/line_listener.h"
#include "core/recorder.h"
#include "core/settings.h"
#include "core/status_report.h"
#include "core/timers.h"

namespace portlark {

class SilenceWatch final : public Timed {
 public:
  // `recorder` gives the arrivals' times; it must outlive the watch.
  SilenceWatch(const Settings& settings, Clock& clock, StatusReporter& status, Journal& journal,
               Timers& timers, const Recorder& recorder);
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Told when a silence begins (true) and when a byte ends it (false); not
  // when a change of the port's state ends it.
  void SetSilenceHandler(std::function<void(bool)> handler) { on_silence_ = std::move(handler); }

  // Every change of the port's state: connected starts the watch, from now;
  // any other state stops it and ends a silence quietly.
  void OnPortState(PortState state);

  // For whoever reports the silence elsewhere: since when the silent port
  // has received nothing (the monotonic time of its last byte, or of the
  // connect when none came since); nullopt while it is not silent.
  std::optional<MonoTime> silent_since() const;

  Deadline NextDeadline() const override;
  void OnTimer(MonoTime now) override;

 private:
  // The newest arrival since the connect, or the connect.
  MonoTime QuietSince() const;
  void Begin(MonoTime now, MonoTime quiet_since);
  void End(MonoTime arrival);
  // Ends a silence without a word to the journal or the listeners.
  void Clear();

  const std::chrono::milliseconds timeout_;  // 0: never silent
  const std::string port_name_;
  Clock& clock_;
  StatusReporter& status_;
  Journal& journal_;
  const Recorder& recorder_;
  Timers::Entry timer_;
  std::function<void(bool)> on_silence_;
  std::optional<MonoTime> connected_at_;  // while connected and watched
  Deadline look_at_;                      // while not silent: when to look at the arrivals
  std::optional<MonoTime> silent_since_;  // while silent
};

}  // namespace portlark
