// The English texts of the status line and the tray tip: what failed is
// said after the port's state, the log only while the port is connected
// (a closed port writes no log), the last-line file in every state (it is
// retried whatever the port does), and the bytes dropped from a log on the
// status line once there are any.
#include "core/status_report.h"

#include <gtest/gtest.h>

#include <string>

namespace portlark {
namespace {

TEST(StatusReportTest, WhatFailedFollowsThePortsState) {
  const struct {
    PortState state;
    bool logs, last_line;
    int64_t dropped;
    std::string status, tip;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    StatusReport r;
    r.port_name = "COM1";
    r.port_state = c.state;
    r.logs_failing = c.logs;
    r.last_line_failing = c.last_line;
    r.bytes_dropped = c.dropped;
    EXPECT_EQ(StatusLineText(r), c.status);
    EXPECT_EQ(TrayTipText(r), c.tip);
  }
}

}  // namespace
}  // namespace portlark
