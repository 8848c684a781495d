// Opening and closing the one port Portlark records, pause and resume, and
// what happens when the device is not there or goes away.
//
// States:
//   connected  the port is open and recording
//   paused     the port is closed because the user paused it, or an open
//              failed for a reason a retry would not mend (no permission,
//              busy, line settings refused): only the user's "Pause" tries
//              again
//   waiting    the device is not there (not plugged in yet, unplugged, hung
//              up): every 2 s it is tried again, silently.
//              Unattended (headless, a service), every failed open waits
//              this way, since nobody is there to click "Pause".
// Everything runs on the logic's one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/journal.h"
#include "core/line_listener.h"
#include "core/recorder.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "core/status_report.h"
#include "core/timers.h"
#include "core/view.h"

namespace portlark {

class Connection final : public Timed {
 public:
  Connection(const Settings& settings, SerialPort& port, Clock& clock, View& view,
             StatusReporter& status, Journal& journal, Timers& timers, Recorder& recorder,
             bool unattended);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Told of every change of state.
  void SetStateHandler(std::function<void(PortState)> handler) { on_state_ = std::move(handler); }

  // Opens the port with the settings; connected on success, otherwise
  // paused (with the one error message) or waiting, as above.
  void Connect();
  // Handles what is already waiting as one last arrival, closes the port and
  // stops recording. The state becomes paused.
  void Disconnect();
  // The "Pause" command: resume when paused, pause otherwise (also the way
  // out of waiting).
  void TogglePause();
  // The port's arrival event: reads everything waiting and hands it on.
  void OnPortEvent();
  // The next open attempt while waiting; nullopt otherwise.
  Deadline NextDeadline() const override;
  // Tries the open again when waiting and the attempt is due by `now`.
  void OnTimer(MonoTime now) override;

  PortState state() const { return state_; }

 private:
  void Enter(PortState state);
  void Opened();
  void Wait(const Status& why);
  void LoseDevice(const Status& why);
  std::string Reason(const Status& status) const;

  // Between two open attempts while waiting.
  static constexpr std::chrono::milliseconds kRetryInterval{2000};
  // Reads at the most when the port closes (each takes up to 64 KiB).
  static constexpr int kMaxFinalReads = 256;

  const Settings& settings_;
  SerialPort& port_;
  Clock& clock_;
  View& view_;
  StatusReporter& status_;
  Journal& journal_;
  Recorder& recorder_;
  const bool unattended_;
  Timers::Entry timer_;
  std::function<void(PortState)> on_state_;
  PortState state_ = PortState::kPaused;
  std::optional<PortState> told_;  // the state the handler last heard of
  MonoTime retry_at_{};            // while waiting: the next open attempt
  std::string waiting_reason_;     // last reason noted while waiting
  std::string shown_read_error_;   // the read error last shown; empty after a good read
  std::string chunk_;              // reused for every arrival
};

}  // namespace portlark
