// Opening and closing the one port Portlark records, pause and resume, and
// what happens when the device goes away.
//
// States:
//   open     the port is open, "Pause" is clear, the capture log is open
//   paused   the port is closed because the user paused it or an open failed;
//            "Pause" is checked and only the user's "Pause" tries again
//   waiting  the device vanished (unplugged, hung up); "Pause" stays clear and
//            the tick tries to open it again every 2 s, silently
// Everything runs on the main thread.
#pragma once

#include <string>

#include "core/logger_state.h"
#include "core/view.h"
#include "core/capture.h"
#include "core/serial_port.h"

namespace portlark {

class Connection {
 public:
  Connection(LoggerState& state, SerialPort& port, View& view, Capture& capture);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Applies the settings and opens the port; on success sets the connected
  // texts and opens the capture log. On failure shows the one error message,
  // checks "Pause" and sets the paused texts. Returns whether the port opened.
  bool Connect();
  // Handles what is already waiting as one last arrival, closes the port, sets
  // the paused texts and closes the capture log. Leaves "Pause" alone.
  void Disconnect();
  // The "Pause" command: resume when paused, pause otherwise.
  void TogglePause();
  // The port's arrival event: reads everything waiting and hands it on.
  void OnPortEvent();
  // Called every 100 ms tick: retries the open while waiting for a device.
  void OnTick();

  bool Waiting() const { return waiting_; }
  // "COM5", or the Device text when that is set: how the port is named to users.
  std::string PortName() const;

  // The line settings the port gets, mapped from the settings.
  static PortSettings SettingsFor(const LoggerState& state);

 private:
  void SetConnectedTexts();
  void SetClosedTexts(const std::string& tip);
  void LoseDevice();

  // Ticks between two open attempts while waiting for a lost device.
  static constexpr int kRetryTicks = 20;
  // Reads at the most when the port closes (each takes up to 64 KiB).
  static constexpr int kMaxFinalReads = 256;

  LoggerState& state_;
  SerialPort& port_;
  View& view_;
  Capture& capture_;
  bool waiting_ = false;
  int retry_countdown_ = 0;
  int shown_read_error_ = 0;  // errno of the read error last shown; 0 after a good read
  std::string chunk_;         // reused for every arrival
};

}  // namespace portlark
