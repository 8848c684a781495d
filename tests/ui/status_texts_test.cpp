// The window's wording of the logic's reports: untranslated, it is the
// program's own English, word for word.
#include <gtest/gtest.h>

#include <optional>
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
            for (const std::optional<TimeOfDay> since :
                 {std::optional<TimeOfDay>(), std::optional(TimeOfDay{9, 7})}) {
              reports.push_back(StatusReport{.port_name = name,
                                             .port_state = state,
                                             .silent_since = since,
                                             .logs_failing = (failing & 1) != 0,
                                             .last_line_failing = (failing & 2) != 0,
                                             .bytes_dropped = dropped,
                                             .listener = listener});
            }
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

// The window's words for a box, in English, are the program's own English
// words (EnglishBox), which the journal and the tests use: the two tables
// cannot drift apart. A device's name and a system's reason come as they are.
TEST(StatusTextsTest, TheWindowsBoxesSayWhatTheLogicsEnglishSays) {
  testing::App();
  const BoxMessage cases[] = {
      {BoxMessage::Kind::kPortCannotOpen, "/dev/ttyUSB0"},
      {BoxMessage::Kind::kPortCannotOpen, "/dev/a (b)"},
      {BoxMessage::Kind::kPortCannotOpen, "/dev/serial/by-id/usb-W\xc3\xa4ge"},
      {BoxMessage::Kind::kFailure, "Read error: Input/output error."},
  };
  for (const BoxMessage& c : cases) {
    const StatusTexts::Box box = StatusTexts::ErrorBox(c);
    const BoxWords english = EnglishBox(c);
    EXPECT_EQ(box.caption.toStdString(), english.caption) << c.detail;
    EXPECT_EQ(box.text.toStdString(), english.text) << c.detail;
  }
}

}  // namespace
}  // namespace portlark
