// The words the window and the tray use for what the logic reports, in the
// user's language.
//
// The logic hands over facts (core/status_report.h) and the texts of the
// message boxes it asks for; this class words them through Qt's translator.
// Without a translation every text is exactly the program's own English one
// (StatusLineText, TrayTipText, the logic's box texts), and the tests keep
// the two equal. What comes as ready text is shown as it is, in every
// language: device paths, a listener's state (the MQTT broker's "Connection
// refused") and a system's reason for a failure.
//
// To word a new fact, add it to the report and to StatusLine or TrayTip
// here (a failure is one more phrase of FailureSuffix), then run
// `bash scripts/translations.sh update` and translate the new entries.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <string>

#include "core/status_report.h"
#include "core/view.h"

namespace portlark {

class StatusTexts {
  Q_DECLARE_TR_FUNCTIONS(StatusTexts)

 public:
  // "/dev/ttyUSB0 connected - log not written; MQTT 127.0.0.1:1883:
  // Connection refused", "/dev/ttyUSB0 connected - silent since 14:05";
  // "Not connected" before start.
  static QString StatusLine(const StatusReport& report);
  // "Portlark (/dev/ttyUSB0)", "Portlark [paused]", "Portlark [waiting for
  // COM1]", with what failed. Not yet cut to a tip's size.
  static QString TrayTip(const StatusReport& report);

  // A message box the logic asks for, worded in the user's language; a
  // system's reason in it is shown as it came.
  struct Box {
    QString caption, text;
  };
  static Box ErrorBox(const BoxMessage& message);

  // A failure the standard error box shows when a handler failed without a
  // reason of its own.
  static QString UnknownError();

 private:
  // What failed, as the status line and the tip append it (" - log not
  // written"); empty when nothing did.
  static QString FailureSuffix(const StatusReport& report);
  // " - silent since 14:05" while the connected port is silent; empty
  // otherwise.
  static QString SilenceSuffix(const StatusReport& report);
};

}  // namespace portlark
