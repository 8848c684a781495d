// Handing work over to the main thread, where the logic lives.
//
// A helper that runs a thread of its own (the MQTT publisher, which waits on
// a network) must never call the logic, the window or the files from there.
// It reports by posting a function, which then runs on the main thread
// between two events, in the order posted. Each program builds the one
// PostToMain it has: the tray program queues a call on Qt's event loop
// (QMetaObject::invokeMethod with Qt::QueuedConnection), the headless one
// hands it to PollLoop::Post. Both are safe to call from any thread, and
// both return at once.
//
// Whoever holds a PostToMain must stop posting (join its thread) before the
// program's loop is destroyed; what is still queued then is dropped unrun.
#pragma once

#include <functional>

namespace portlark {

using PostToMain = std::function<void(std::function<void()>)>;

}  // namespace portlark
