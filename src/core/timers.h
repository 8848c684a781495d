// The one list of everything the logic times. A part that keeps a deadline
// (a log's retry, the line timeout, the next open attempt, the window's
// countdown) implements Timed and holds a Timers::Entry, made in its
// constructor from the registry it is given. The event loop asks the
// registry, never the parts: a new timer is in the loop's sleep by being
// constructed, and leaves it by being destroyed, so none can be forgotten
// by a parent that folds its children's deadlines by hand.
//
// On every wake-up each entry's OnTimer runs, in the order the entries were
// made, and each looks for itself at what is due; the registry keeps no
// copies of deadlines that could go stale. A part made after its children
// (an Entry constructed last) therefore runs after them and sees what their
// timers did.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/deadline.h"

namespace portlark {

class Timed {
 public:
  // When OnTimer is next needed; nullopt: nothing is timed.
  virtual Deadline NextDeadline() const = 0;
  // Runs whatever is due by `now`; harmless when nothing is.
  virtual void OnTimer(MonoTime now) = 0;

 protected:
  ~Timed() = default;
};

class Timers final {
 public:
  Timers() = default;
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // `timed` in the list for the entry's life. Neither copied nor moved: it
  // stands for one object at one address.
  class Entry final {
   public:
    Entry(Timers& timers, Timed& timed) : timers_(timers), timed_(&timed) {
      timers_.entries_.push_back(timed_);
    }
    ~Entry() { timers_.Remove(timed_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    Timers& timers_;
    Timed* timed_;
  };

  // The earliest deadline of all entries.
  Deadline Next() const {
    Deadline next;
    for (const Timed* t : entries_) {
      if (t != nullptr) next = Earliest(next, t->NextDeadline());
    }
    return next;
  }

  // Every entry's OnTimer. An entry made during the run waits for the next
  // one; an entry destroyed during it is skipped.
  void Run(MonoTime now) {
    // Closes the gaps however the run ends: a timer that throws is reported
    // by the event loop, which runs on.
    struct RunScope {
      Timers& timers;
      explicit RunScope(Timers& t) : timers(t) { ++timers.running_; }
      ~RunScope() {
        if (--timers.running_ == 0) std::erase(timers.entries_, nullptr);
      }
    } scope(*this);
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
      if (Timed* t = entries_[i]; t != nullptr) t->OnTimer(now);
    }
  }

 private:
  void Remove(Timed* timed) {
    const auto it = std::find(entries_.begin(), entries_.end(), timed);
    if (it == entries_.end()) return;
    // During a run the slots keep their places; the gap is closed after it.
    if (running_ > 0) {
      *it = nullptr;
    } else {
      entries_.erase(it);
    }
  }

  std::vector<Timed*> entries_;
  int running_ = 0;
};

}  // namespace portlark
