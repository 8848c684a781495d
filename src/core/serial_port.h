// The serial port as the rest of Portlark sees it: receive only.
//
// How it works
// ------------
// A port is configured and opened in one call (Open), with every line
// setting staged first, so nothing reaches the device before the whole
// configuration is in place. While open, the port tells its owner through
// the arrival handler that the device has something to say: bytes are
// waiting, or the device went away. The owner then calls ReadAll once, which
// takes every byte waiting at that moment and says whether the device is
// still there. Close releases the device; no arrival handler runs after it.
//
// Nothing here ever writes to the device. XON/XOFF is obeyed on the sending
// side only (the kernel holds our output, of which there is none), and the
// port never sends XOFF itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/status.h"

namespace portlark {

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits { kOne, kOneAndHalf, kTwo };

struct PortSettings {
  std::string device;  // path of the device; empty names no device
  int32_t baud_rate = 19200;
  int data_bits = 8;  // 4..8; 4 is refused by the termios layer
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool xon_xoff = false;  // obey XON/XOFF from the other side

  friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

struct ReadResult {
  enum class Kind {
    kOk,     // *out holds what was waiting (possibly nothing)
    kLost,   // the device is gone (hang-up, unplugged); *out holds what came before
    kError,  // another read failure; status says which
  };
  Kind kind = Kind::kOk;
  Status status;
};

class SerialPort {
 public:
  using Handler = std::function<void()>;
  virtual ~SerialPort() = default;

  // Called, on the main thread, whenever the open device is readable or has
  // hung up. Set once, before the first Open.
  virtual void SetArrivalHandler(Handler handler) = 0;

  // Configures and opens the device. Success: the port is open and arrivals
  // are reported. Failure: the device is closed again and the port is in the
  // state it had before (closed).
  virtual Status Open(const PortSettings& settings) = 0;

  // Appends every byte waiting now to *out, in order, unchanged. Never waits.
  // A closed port reads nothing, successfully.
  virtual ReadResult ReadAll(std::string* out) = 0;

  // Releases the device. Does nothing when closed. Errors are dropped: the
  // device is released whatever happens.
  virtual void Close() = 0;

  virtual bool IsOpen() const = 0;
};

}  // namespace portlark
