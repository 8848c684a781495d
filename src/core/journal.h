// Where the logic says what happens, one line at a time: every change of the
// port's or the logs' state and every failure, naming the device or file and
// the system's reason ("/dev/ttyUSB0: Permission denied"). The program writes
// these lines to standard error ("portlark: " before each), which a terminal
// shows and the system journal keeps for a service. Nothing is said per
// arrival of data, so a busy line costs nothing here.
#pragma once

#include <string>

namespace portlark {

class Journal {
 public:
  virtual ~Journal() = default;
  virtual void Note(const std::string& line) = 0;
};

}  // namespace portlark
