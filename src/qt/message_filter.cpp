#include "qt/message_filter.h"

namespace portlark {

namespace {

// Qt's handler before ours; a message handler is the process's, like this.
QtMessageHandler previous_handler = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (IsKnownHarmless(type, message)) return;
  if (previous_handler != nullptr) previous_handler(type, context, message);
}

}  // namespace

bool IsKnownHarmless(QtMsgType type, const QString& message) {
  if (type != QtWarningMsg) return false;
  return message.startsWith(
             QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")) ||
         message == QLatin1String(
                        "QObject::connect: No such signal "
                        "QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)") ||
         // The offscreen platform (tests, the benchmark) keeps no window
         // manager to tell of a window's size limits or to raise a window.
         message == QLatin1String("This plugin does not support propagateSizeHints()") ||
         message == QLatin1String("This plugin does not support raise()");
}

void InstallMessageFilter() {
  const QtMessageHandler before = qInstallMessageHandler(Filter);
  // Installed twice, the filter must not end up calling itself.
  if (before != Filter) previous_handler = before;
}

}  // namespace portlark
