// Qt's known-harmless noise stays off standard error; its real warnings do not.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "qt/message_filter.h"

namespace portlark {
namespace {

// A QtMessageHandler is a plain function pointer with no context, so the captured list is reached
// through this global. While it is null, Capture keeps nothing.
QStringList* seen = nullptr;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (seen != nullptr) seen->append(message);
}

TEST(MessageFilterTest, DropsTheKnownHarmlessAndPassesEverythingElseOn) {
  QStringList messages;
  seen = &messages;
  // Capture goes in first, and the filter after it. The expected list shows that the filter passes
  // on what it keeps to the handler installed before it.
  const QtMessageHandler original = qInstallMessageHandler(Capture);
  InstallMessageFilter();
  // A second install must not wrap the filter around itself, or each kept message would be passed
  // on twice or loop.
  InstallMessageFilter();  // twice: still one filter, no loop

  // The first four warnings are dropped. The near misses pass: a different permissions warning, a
  // different missing signal, the same XDG text at critical level, and an info message.
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
  qWarning(
      "QObject::connect: No such signal "
      "QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)");
  qWarning("This plugin does not support propagateSizeHints()");
  qWarning("This plugin does not support raise()");
  qWarning(
      "QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700");
  qWarning("QObject::connect: No such signal QObject::somethingElse()");
  qCritical("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
  qInfo("an ordinary message");

  // The original handler is restored before the check, so a failing expectation is printed in the
  // usual way.
  qInstallMessageHandler(original);
  seen = nullptr;
  EXPECT_EQ(messages,
            QStringList({
                QStringLiteral("QStandardPaths: wrong permissions on runtime directory "
                               "/run/user/0, 0755 instead of 0700"),
                QStringLiteral("QObject::connect: No such signal QObject::somethingElse()"),
                QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to "
                               "'/tmp/runtime-root'"),
                QStringLiteral("an ordinary message"),
            }));
}

}  // namespace
}  // namespace portlark
