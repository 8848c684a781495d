/*
 * Decides when a connected port has gone quiet and when it speaks again, without doing anything
 * per arrival. OnPortState arms the watch from the connect, NextDeadline tells the timer registry
 * when to wake it, and OnTimer compares the recorder's newest arrival time with the timeout. Begin
 * and End report a silence to the journal, the status reporter and the handler, while Clear drops
 * one without a word. look_at_ holds a time only while not silent, and silent_since_ only while
 * silent.
 */
#include "core/silence_watch.h"

#include <cstdint>
#include <utility>

namespace portlark {

namespace {

// Truncates toward zero: 299999 ms reads "299 s".
std::string Seconds(std::chrono::milliseconds span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

SilenceWatch::SilenceWatch(const Settings& settings, Clock& clock, StatusReporter& status,
                           Journal& journal, Timers& timers, const Recorder& recorder)
    : timeout_(settings.silence_timeout),
      port_name_(settings.port_name),
      clock_(clock),
      status_(status),
      journal_(journal),
      recorder_(recorder),
      timer_(timers, *this) {}

void SilenceWatch::OnPortState(PortState state) {
  // Clearing first means any change of state ends a silence without a journal note or a handler
  // call, and the old connect is forgotten.
  Clear();
  connected_at_.reset();
  look_at_.reset();
  // A timeout of zero or less leaves connected_at_ empty, so NextDeadline and OnTimer do nothing
  // until the next connect.
  if (state != PortState::kConnected || timeout_.count() <= 0) return;
  connected_at_ = clock_.Monotonic();
  look_at_ = *connected_at_ + timeout_;
}

std::optional<MonoTime> SilenceWatch::silent_since() const {
  return silent_since_;
}

MonoTime SilenceWatch::QuietSince() const {
  const std::optional<MonoTime> arrival = recorder_.last_arrival();
  // Arrivals from before the connect do not count: with the connect at 100 s and the last arrival
  // at 90 s, quiet begins at 100 s. It dereferences connected_at_, so it is called only after
  // OnTimer has checked it.
  return arrival && *arrival > *connected_at_ ? *arrival : *connected_at_;
}

Deadline SilenceWatch::NextDeadline() const {
  if (!connected_at_) return std::nullopt;
  if (!silent_since_) return look_at_;
  // Every arrival during a silence is later than the silence's start.
  const std::optional<MonoTime> arrival = recorder_.last_arrival();
  // The arrival is already past, so returning it makes the loop run OnTimer at once; without a
  // newer arrival there is nothing to wait for, since only a byte ends a silence.
  if (arrival && *arrival > *silent_since_) return *arrival;
  return std::nullopt;
}

void SilenceWatch::OnTimer(MonoTime now) {
  if (!connected_at_) return;
  if (silent_since_) {
    const std::optional<MonoTime> arrival = recorder_.last_arrival();
    if (arrival && *arrival > *silent_since_) End(*arrival);
    return;
  }
  if (!Due(look_at_, now)) return;
  const MonoTime quiet_since = QuietSince();
  // With a 300 s timeout, the connect at 0 and the last arrival at 250 s, the look at 300 s finds
  // 50 s of quiet and moves look_at_ to 550 s; at 550 s with no newer arrival, Begin gets
  // quiet_since 250 s.
  if (now - quiet_since >= timeout_) {
    Begin(now, quiet_since);
  } else {
    look_at_ = quiet_since + timeout_;
  }
}

void SilenceWatch::Begin(MonoTime now, MonoTime quiet_since) {
  silent_since_ = quiet_since;
  look_at_.reset();
  journal_.Note(port_name_ + ": nothing received for " + Seconds(now - quiet_since));
  // The wall clock is read once, now, and taken back by the silence's
  // length, since no arrival reads it: a change to or from daylight saving
  // time within the silence shifts the time shown by that change.
  constexpr int64_t kDay = 24 * 60 * 60 * 1000;
  // A wall time of 00:02 and a silence of 5 min give -180000 ms, because % keeps the sign; adding
  // one day turns that into 23:57.
  int64_t ms = (MillisecondOfDay(clock_.Now()) - (now - quiet_since).count()) % kDay;
  if (ms < 0) ms += kDay;
  status_.SetSilentSince(
      TimeOfDay{static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60)});
  if (on_silence_) on_silence_(true);
}

void SilenceWatch::End(MonoTime arrival) {
  const MonoTime since = *silent_since_;
  Clear();
  // The next look comes one timeout after the byte that ended the silence.
  look_at_ = arrival + timeout_;
  journal_.Note(port_name_ + ": receiving again after " + Seconds(arrival - since));
  if (on_silence_) on_silence_(false);
}

void SilenceWatch::Clear() {
  // The status reporter is touched only when there was a silence to end.
  if (!silent_since_) return;
  silent_since_.reset();
  status_.SetSilentSince(std::nullopt);
}

}  // namespace portlark
