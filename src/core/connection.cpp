#include "core/connection.h"

#include <utility>

namespace portlark {

namespace {

// Failures that mean "the device is not there (yet)": a retry may mend them
// without anybody doing anything.
bool DeviceMissing(const Status& st) {
  return st.kind() == ErrorKind::kMissing;
}

// The name leads to a device that is not the instrument's (a stale link to a
// pseudo-terminal that someone else now has): waited for like a missing
// device, but with the reason said, since only somebody can mend it.
bool NotTheInstrument(const Status& st) {
  return st.kind() == ErrorKind::kStaleLink;
}

}  // namespace

Connection::Connection(const Settings& settings, SerialPort& port, Clock& clock, View& view,
                       StatusReporter& status, Journal& journal, Timers& timers, Recorder& recorder,
                       bool unattended)
    : settings_(settings),
      port_(port),
      clock_(clock),
      view_(view),
      status_(status),
      journal_(journal),
      recorder_(recorder),
      unattended_(unattended),
      timer_(timers, *this) {
  port_.SetArrivalHandler([this] { OnPortEvent(); });
}

std::string Connection::Reason(const Status& status) const {
  std::string reason = status.reason();
  // A device that is busy or locked says by whom in its own reason.
  if (status.kind() == ErrorKind::kNoPermission) {
    reason += " (add your user to the dialout group)";
  }
  return reason;
}

void Connection::Enter(PortState state) {
  state_ = state;
  status_.SetPort(settings_.port_name, state);
  // Listeners hear of changes only; the first state is a change.
  if (on_state_ && told_ != state) {
    told_ = state;
    on_state_(state);
  }
}

void Connection::Opened() {
  shown_read_error_.clear();
  waiting_reason_.clear();
  journal_.Note(settings_.port_name + " connected");
  recorder_.StartRecording();
  Enter(PortState::kConnected);
}

void Connection::Connect() {
  if (settings_.port.device.empty()) {
    // COMPort below 1 and no Device: there is nothing to open, and waiting
    // would not change that (the settings said so at start). Paused, with
    // the one message of a port that cannot be opened for whoever is there.
    journal_.Note(settings_.port_name + " is not a serial port: nothing is recorded");
    Enter(PortState::kPaused);
    if (!unattended_) {
      view_.ShowErrorBox({BoxMessage::Kind::kPortCannotOpen, settings_.port_name});
    }
    return;
  }
  const Status st = port_.Open(settings_.port);
  if (st.ok()) {
    Opened();
    return;
  }
  if (unattended_ || DeviceMissing(st) || NotTheInstrument(st)) {
    Wait(st);
    return;
  }
  journal_.Note(settings_.port_name + ": " + Reason(st));
  Enter(PortState::kPaused);
  // One message whatever the cause; the journal has the reason.
  view_.ShowErrorBox({BoxMessage::Kind::kPortCannotOpen, settings_.port_name});
}

void Connection::Wait(const Status& why) {
  // One line per change of reason, not per attempt; a device that is
  // missing is one reason, whatever the system's word for it.
  const std::string reason = DeviceMissing(why) ? std::string("missing") : Reason(why);
  if (reason != waiting_reason_) {
    waiting_reason_ = reason;
    journal_.Note(DeviceMissing(why)
                      ? "waiting for " + settings_.port_name
                      : settings_.port_name + ": " + reason + "; trying again every 2 s");
  }
  retry_at_ = clock_.Monotonic() + kRetryInterval;
  if (state_ != PortState::kWaiting) Enter(PortState::kWaiting);
}

void Connection::Disconnect() {
  // What already reached the computer is logged before the port closes. One
  // read takes a bounded amount, and a driver may still be handing bytes
  // over from its own buffers, so read until a read brings nothing; the
  // rounds are bounded too, so a sender faster than us cannot hold the exit.
  const bool was_open = port_.IsOpen();
  for (int round = 0; round < kMaxFinalReads && port_.IsOpen(); ++round) {
    const int64_t before = recorder_.bytes_received();
    OnPortEvent();
    if (recorder_.bytes_received() == before) break;
  }
  port_.Close();
  recorder_.StopRecording();
  if (was_open) journal_.Note(settings_.port_name + " closed");
  waiting_reason_.clear();
  Enter(PortState::kPaused);
}

void Connection::TogglePause() {
  if (state_ == PortState::kPaused) {
    Connect();
  } else {
    Disconnect();
  }
}

void Connection::OnPortEvent() {
  if (!port_.IsOpen()) return;
  chunk_.clear();
  const ReadResult r = port_.ReadAll(&chunk_);
  // Bytes read before a failure are real data: they are handled like any other.
  recorder_.OnData(chunk_);
  switch (r.kind) {
    case ReadResult::Kind::kOk:
      shown_read_error_.clear();
      break;
    case ReadResult::Kind::kLost:
      LoseDevice(r.status);
      break;
    case ReadResult::Kind::kError:
      // Once per error, not once per event: a failing device raises events
      // as fast as the loop turns. Noted before the box opens, because
      // events go on while it is open.
      if (r.status.message() != shown_read_error_) {
        shown_read_error_ = r.status.message();
        journal_.Note(settings_.port_name + ": " + r.status.message());
        // Posted: the device goes on sending while the box waits for the user.
        view_.PostErrorBox({BoxMessage::Kind::kFailure, StandardErrorText(r.status.message())});
      }
      break;
  }
}

void Connection::LoseDevice(const Status& why) {
  port_.Close();
  recorder_.StopRecording();
  journal_.Note(settings_.port_name + ": device lost (" + why.reason() + ")");
  Wait(Status::Error("device lost", ErrorKind::kMissing));
}

Deadline Connection::NextDeadline() const {
  if (state_ != PortState::kWaiting) return std::nullopt;
  return retry_at_;
}

void Connection::OnTimer(MonoTime now) {
  if (state_ != PortState::kWaiting || now < retry_at_) return;
  const Status st = port_.Open(settings_.port);
  if (st.ok()) {
    Opened();
  } else {
    Wait(st);
  }
}

}  // namespace portlark
