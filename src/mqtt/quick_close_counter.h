// A broker that accepts the connection and closes it again within
// kQuickClose, time after time, is most often letting another client with
// the same client id take its place, and that client then the same to us.
// After kQuickClosesToReport such sessions in a row, one report says so; the
// sessions that follow are not reported one by one, until one lasts.
#pragma once

#include <chrono>

#include "core/deadline.h"

namespace portlark {

class QuickCloseCounter final {
 public:
  // A session the broker ends sooner than this after accepting it was closed
  // "right away"; this many of them in a row are reported as one.
  static constexpr std::chrono::milliseconds kQuickClose{5000};
  static constexpr int kQuickClosesToReport = 2;

  // What to say of a session that has ended.
  enum class Say {
    kReason,  // why it ended, as for any other end
    kRun,     // that the broker keeps closing right away, once for the run
    kNothing  // a run already said goes on
  };

  // The broker accepted a session at `now`.
  void Connected(MonoTime now) { connected_at_ = now; }
  // The session accepted last ended at `now`, closed by the broker or not.
  Say SessionEnded(bool closed_by_broker, MonoTime now);
  // A connection attempt failed before the broker accepted it: whatever the
  // broker does next is no longer the same run.
  void AttemptFailed();
  // Whether the run has been said.
  bool Said() const { return count_ >= kQuickClosesToReport; }
  // While a said run goes on: true once the present session, still up at
  // `now`, has lasted; the run is then over, and "connected" is to be said.
  bool SessionLasts(MonoTime now);

 private:
  MonoTime connected_at_{0};
  int count_ = 0;  // sessions in a row the broker ended right away
};

}  // namespace portlark
