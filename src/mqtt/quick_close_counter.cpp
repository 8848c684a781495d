/*
 * Counts sessions in a row that the broker closes within kQuickClose, and decides for each end
 * whether to give its reason, announce the run once, or stay quiet.
 */
#include "mqtt/quick_close_counter.h"

namespace portlark {

QuickCloseCounter::Say QuickCloseCounter::SessionEnded(bool closed_by_broker, MonoTime now) {
  const bool quick = closed_by_broker && now - connected_at_ < kQuickClose;
  if (!quick) {
    count_ = 0;
    return Say::kReason;
  }
  const bool said_before = Said();
  ++count_;
  if (said_before) return Say::kNothing;
  // With kQuickClosesToReport at 2, the first quick close gives its reason, the second announces
  // the run, and later ones say nothing.
  return Said() ? Say::kRun : Say::kReason;
}

void QuickCloseCounter::AttemptFailed() {
  if (Said()) count_ = 0;
}

bool QuickCloseCounter::SessionLasts(MonoTime now) {
  if (!Said() || now - connected_at_ < kQuickClose) return false;
  count_ = 0;
  return true;
}

}  // namespace portlark
