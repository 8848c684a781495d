// Who holds a lock that Portlark was refused: the words for "Resource
// temporarily unavailable" and "Device or resource busy" when they mean that
// someone else has the port or the log.
//
// How it works
// ------------
// An flock held by another process is listed in /proc/locks with that
// process's id and the device and inode of the file, so the holder is found
// without opening anything; its name is /proc/<pid>/comm. A Portlark is
// told from other programs by that name ("portlark", "portlark-gui").
// /proc/locks may be out of reach (a service unit with ProcSubset=pid), and
// a holder in another pid namespace is listed without a usable id: the
// words then say only what the failing call means.
//
// A terminal in exclusive mode (TIOCEXCL) refuses every open but root's with
// EBUSY. The mode belongs to the terminal, not to a descriptor: it stays
// while any process has the device open, including a pseudo-terminal's other
// side, also after the program that set it was killed. When no flock on the
// device names a holder, that is what the words explain, with the way out.
#pragma once

#include <sys/types.h>

#include <string>

namespace portlark {

// The reason an flock on the file with device `dev` and inode `ino` was
// refused (EWOULDBLOCK): "in use by
// another Portlark (pid 1234)", "locked by another program (picocom, pid
// 1234)", or, with no holder found, "locked by another program".
std::string FlockHeldReason(dev_t dev, ino_t ino);

// The reason the open of the terminal device `dev`/`ino` failed with EBUSY:
// another Portlark's flock when one is listed (as FlockHeldReason), or else
// the exclusive mode and how it is cleared.
std::string DeviceBusyReason(dev_t dev, ino_t ino);

}  // namespace portlark
