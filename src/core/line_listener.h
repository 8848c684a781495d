// Whoever wants every line the line extractor takes, besides the window and
// the last-line file: the MQTT publisher, for one. Called on the logic's
// thread, from inside an arrival or a timer, so an implementation must hand
// the work over and return at once: it must never wait on a network.
#pragma once

#include "core/line_splitter.h"

namespace portlark {

enum class PortState { kConnected, kWaiting, kPaused };

class LineListener {
 public:
  virtual ~LineListener() = default;
  // `line.bytes` is the cleaned line (as in the last-line file),
  // `line.arrived` the local time at which its first byte was read, and
  // `line.reading` its values (empty while values are off).
  virtual void OnLine(const Line& line) = 0;
  // Whether it wants every line now. While neither the line log nor any
  // listener does (the readings window while it is closed), only the newest
  // line of an arrival is copied out, and no line is read for values: a fast
  // instrument brings thousands of lines in one arrival, and a pattern costs
  // time on every one.
  virtual bool WantsLines() const { return true; }
  virtual void OnPortState(PortState state) = 0;
  // The connected port has received nothing for SilenceTimeout (true), or
  // its next byte has come (false: connected, and receiving again). Only
  // ever while connected: a change of the port's state ends a silence
  // without a word here, since OnPortState says what happened instead.
  virtual void OnSilence(bool /*silent*/) {}
  // The program is ending (after the port closed): the last chance to hand
  // on what is still queued.
  virtual void OnExit() {}
};

}  // namespace portlark
