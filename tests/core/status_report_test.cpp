// The English texts of the status line and the tray tip: what failed is
// said after the port's state, the log only while the port is connected
// (a closed port writes no log), the last-line file in every state (it is
// retried whatever the port does), and the bytes dropped from a log on the
// status line once there are any. A silent port says so before them, while
// it is connected.
#include "core/status_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace portlark {
namespace {

TEST(StatusReportTest, WhatFailedFollowsThePortsState) {
  const struct {
    PortState state;
    bool logs, last_line;
    int64_t dropped;
    std::string status, tip;
    std::optional<TimeOfDay> silent_since = std::nullopt;
  } cases[] = {
      {PortState::kConnected, false, false, 0, "COM1 connected", "Portlark (COM1)"},
      {PortState::kConnected, true, false, 0, "COM1 connected - log not written",
       "Portlark (COM1) - log not written"},
      {PortState::kConnected, false, true, 0, "COM1 connected - last line not written",
       "Portlark (COM1) - last line not written"},
      {PortState::kConnected, true, true, 12,
       "COM1 connected - log and last line not written, 12 bytes dropped",
       "Portlark (COM1) - log and last line not written"},
      {PortState::kConnected, false, false, 46452, "COM1 connected - 46452 bytes dropped",
       "Portlark (COM1)"},
      {PortState::kPaused, true, false, 0, "COM1 disconnected", "Portlark [paused]"},
      {PortState::kPaused, true, true, 0, "COM1 disconnected - last line not written",
       "Portlark [paused] - last line not written"},
      {PortState::kWaiting, false, true, 0, "COM1 disconnected - last line not written",
       "Portlark [waiting for COM1] - last line not written"},
      // Silence comes right after the port's state, and only while connected.
      {PortState::kConnected, false, false, 0, "COM1 connected - silent since 14:05",
       "Portlark (COM1) - silent since 14:05", TimeOfDay{14, 5}},
      {PortState::kConnected, true, false, 12,
       "COM1 connected - silent since 09:07 - log not written, 12 bytes dropped",
       "Portlark (COM1) - silent since 09:07 - log not written", TimeOfDay{9, 7}},
      {PortState::kConnected, false, false, 12,
       "COM1 connected - silent since 00:00 - 12 bytes dropped",
       "Portlark (COM1) - silent since 00:00", TimeOfDay{0, 0}},
      {PortState::kWaiting, false, false, 0, "COM1 disconnected", "Portlark [waiting for COM1]",
       TimeOfDay{23, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    StatusReport r;
    r.port_name = "COM1";
    r.port_state = c.state;
    r.logs_failing = c.logs;
    r.last_line_failing = c.last_line;
    r.bytes_dropped = c.dropped;
    r.silent_since = c.silent_since;
    EXPECT_EQ(StatusLineText(r), c.status);
    EXPECT_EQ(TrayTipText(r), c.tip);
  }
}

}  // namespace
}  // namespace portlark
