// The window's wording of the logic's reports: untranslated, it is the
// program's own English, word for word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/status_report.h"
#include "qt/status_texts.h"
#include "ui_support.h"

namespace portlark {
namespace {

std::vector<StatusReport> EveryKindOfReport() {
  std::vector<StatusReport> reports = {StatusReport{}};
  for (const char* name :
       {"COM1", "/dev/ttyUSB0", "/dev/serial/by-id/usb-Example_USB_Serial_A12345-if00-port0",
        "/tmp/%1 caf\xC3\xA9"}) {
    for (PortState state : {PortState::kConnected, PortState::kWaiting, PortState::kPaused}) {
      for (int failing = 0; failing < 4; ++failing) {
        for (int64_t dropped : {0, 2345678}) {
          for (const char* listener : {"", "MQTT 127.0.0.1:1883: Connection refused"}) {
            reports.push_back(StatusReport{.port_name = name,
                                           .port_state = state,
                                           .logs_failing = (failing & 1) != 0,
                                           .last_line_failing = (failing & 2) != 0,
                                           .bytes_dropped = dropped,
                                           .listener = listener});
          }
        }
      }
    }
  }
  return reports;
}

TEST(StatusTextsTest, UntranslatedTheyAreTheProgramsEnglishTexts) {
  testing::App();
  for (const StatusReport& r : EveryKindOfReport()) {
    const std::string what = StatusLineText(r) + " | " + TrayTipText(r);
    EXPECT_EQ(StatusTexts::StatusLine(r).toStdString(), StatusLineText(r)) << what;
    EXPECT_EQ(StatusTexts::TrayTip(r).toStdString(), TrayTipText(r)) << what;
  }
}

TEST(StatusTextsTest, TheLogicsOwnBoxIsRecognisedAnyOtherShownAsItCame) {
  testing::App();
  struct Case {
    std::string caption, text;
    const char* shown_caption;
    const char* shown_text;
  };
  const Case cases[] = {
      {"Error", "Cannot open the serial port (/dev/ttyUSB0)", "Error",
       "Cannot open the serial port (/dev/ttyUSB0)"},
      {"Error", "Cannot open the serial port (/dev/a (b))", "Error",
       "Cannot open the serial port (/dev/a (b))"},
      // A system's reason, under the program's title.
      {"Portlark", "Read error: Input/output error.", "Portlark",
       "Read error: Input/output error."},
      {"Error", "Cannot open the serial port", "Error", "Cannot open the serial port"},
  };
  for (const Case& c : cases) {
    const StatusTexts::Box box = StatusTexts::ErrorBox(c.caption, c.text);
    EXPECT_EQ(box.caption, QString::fromUtf8(c.shown_caption)) << c.text;
    EXPECT_EQ(box.text, QString::fromUtf8(c.shown_text)) << c.text;
  }
}

}  // namespace
}  // namespace portlark
