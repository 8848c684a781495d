// How the port learns, on the main thread, that its descriptor wants
// attention: bytes are waiting, or the device hung up.
//
// The watch is level-triggered: on_ready runs again and again for as long as
// the descriptor stays readable or hung up, so whoever is called must either
// read what is waiting or stop the watch. A hung-up descriptor stays "ready"
// for ever; the port stops the watch once it has seen the loss.
#pragma once

#include <functional>

namespace portlark {

class FdWatcher {
 public:
  virtual ~FdWatcher() = default;

  // Starts watching fd (replacing any earlier watch). on_ready runs on the main
  // thread, never nested inside itself.
  virtual void Watch(int fd, std::function<void()> on_ready) = 0;

  // Stops the watch; on_ready does not run after this returns. Safe to call
  // from inside on_ready and when nothing is watched. Call it before the
  // descriptor is closed: a watched, closed descriptor number may be reused.
  virtual void Unwatch() = 0;
};

}  // namespace portlark
