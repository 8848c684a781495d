#include "core/connection.h"

#include <utility>

namespace portlark {

Connection::Connection(LoggerState& state, SerialPort& port, View& view, Capture& capture)
    : state_(state), port_(port), view_(view), capture_(capture) {
  port_.SetArrivalHandler([this] { OnPortEvent(); });
}

PortSettings Connection::SettingsFor(const LoggerState& s) {
  PortSettings p;
  if (!s.Device.empty()) {
    p.device = s.Device;
  } else if (s.PortNumber >= 1) {
    // COM1 is the first serial port, /dev/ttyS0.
    p.device = "/dev/ttyS" + std::to_string(static_cast<int64_t>(s.PortNumber) - 1);
  }  // below 1 names no device, so the open fails
  p.baud_rate = s.BaudRate;
  p.data_bits = (s.DataBits >= 4 && s.DataBits <= 7) ? s.DataBits : 8;
  p.stop_bits = s.StopBits == 2    ? StopBits::kTwo
                : s.StopBits == 15 ? StopBits::kOneAndHalf
                                   : StopBits::kOne;
  // Only the first character counts, and only in capitals.
  const char first = s.ParityName.empty() ? '\0' : s.ParityName[0];
  p.parity = first == 'E'   ? Parity::kEven
             : first == 'M' ? Parity::kMark
             : first == 'O' ? Parity::kOdd
             : first == 'S' ? Parity::kSpace
                            : Parity::kNone;
  p.xon_xoff = s.XonXoffEnabled;
  return p;
}

std::string Connection::PortName() const {
  if (!state_.Device.empty()) return state_.Device;
  return "COM" + std::to_string(state_.PortNumber);
}

void Connection::SetConnectedTexts() {
  view_.ShowStatus(PortName() + " connected");
  view_.SetTrayTip("Portlark (" + PortName() + ")");
}

void Connection::SetClosedTexts(const std::string& tip) {
  view_.ShowStatus(PortName() + " disconnected");
  view_.SetTrayTip(tip);
}

bool Connection::Connect() {
  waiting_ = false;
  const Status st = port_.Open(SettingsFor(state_));
  if (!st.ok()) {
    // One message whatever the cause; the layer's own text is not shown.
    view_.ShowErrorBox("Error", "Cannot open the serial port (" + PortName() + ")");
    view_.SetPauseChecked(true);
    SetClosedTexts("Portlark [paused]");
    return false;
  }
  shown_read_error_ = 0;
  SetConnectedTexts();
  capture_.OpenLog();
  return true;
}

void Connection::Disconnect() {
  // What already reached the computer is logged before the port closes. One
  // read takes a bounded amount, and a driver may still be handing bytes
  // over from its own buffers, so read until a read brings nothing; the
  // rounds are bounded too, so a sender faster than us cannot hold the exit.
  for (int round = 0; round < kMaxFinalReads && port_.IsOpen(); ++round) {
    const int64_t before = state_.RxTotal;
    OnPortEvent();
    if (state_.RxTotal == before) break;
  }
  port_.Close();
  waiting_ = false;
  SetClosedTexts("Portlark [paused]");
  capture_.CloseLog();
}

void Connection::TogglePause() {
  if (view_.PauseChecked()) {
    if (Connect()) view_.SetPauseChecked(false);
  } else {
    // Also the way out of waiting for a lost device: the ordinary paused state.
    Disconnect();
    view_.SetPauseChecked(true);
  }
}

void Connection::OnPortEvent() {
  if (!port_.IsOpen()) return;
  chunk_.clear();
  const ReadResult r = port_.ReadAll(&chunk_);
  // Bytes read before a failure are real data: they are handled like any other.
  capture_.OnData(chunk_);
  switch (r.kind) {
    case ReadResult::Kind::kOk:
      shown_read_error_ = 0;
      break;
    case ReadResult::Kind::kLost:
      LoseDevice();
      break;
    case ReadResult::Kind::kError:
      // Once per error, not once per event: a failing device raises events
      // as fast as the loop turns. Noted before the box opens, because
      // events go on while it is open.
      if (const int code = r.status.err() != 0 ? r.status.err() : -1; code != shown_read_error_) {
        shown_read_error_ = code;
        // Posted: the device goes on sending while the box waits for the user.
        view_.PostErrorBox(kAppTitle, StandardErrorText(r.status.message()));
      }
      break;
  }
}

void Connection::LoseDevice() {
  port_.Close();
  SetClosedTexts("Portlark [waiting for " + PortName() + "]");
  capture_.CloseLog();
  waiting_ = true;
  retry_countdown_ = kRetryTicks;
}

void Connection::OnTick() {
  if (!waiting_ || --retry_countdown_ > 0) return;
  retry_countdown_ = kRetryTicks;
  if (!port_.Open(SettingsFor(state_)).ok()) return;  // silently, until it is back
  waiting_ = false;
  shown_read_error_ = 0;
  SetConnectedTexts();
  capture_.OpenLog();
}

}  // namespace portlark
