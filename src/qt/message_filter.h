// Qt's own messages on standard error, less the ones known to be harmless.
//
// Standard error is the journal of a Portlark service and what a user reads
// when something goes wrong: every line there should mean something. Qt
// prints a few warnings in ordinary runs that say nothing about Portlark's
// work; those are dropped, and every other message of Qt's, warnings
// included, goes on to the handler that was installed before (Qt's own).
#pragma once

#include <QString>
#include <QtGlobal>

namespace portlark {

// Installs the filter for the whole process (Qt has one message handler per
// process). Call it before the QApplication is built: some of these
// messages come while it starts.
void InstallMessageFilter();

// True for a message the filter drops:
//  - "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'":
//    a session without a runtime folder (a root shell, su, ssh without a
//    login session); Qt makes one under /tmp for itself, and Portlark keeps
//    nothing there.
//  - "QObject::connect: No such signal
//    QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)": Qt 6.4's
//    tray icon asks its X11 platform for a signal that the platform no
//    longer has; the icon works all the same.
bool IsKnownHarmless(QtMsgType type, const QString& message);

}  // namespace portlark
