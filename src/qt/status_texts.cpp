#include "qt/status_texts.h"

#include <string_view>

#include "core/view.h"

namespace portlark {

namespace {

// Device paths are file names, and file names on Linux are UTF-8; so is
// what a listener says.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString StatusTexts::FailureSuffix(const StatusReport& r) {
  // Only a connected port writes logs, so only then is their failure news.
  // The last-line file is retried whatever the port does.
  const bool log = r.port_state == PortState::kConnected && r.logs_failing;
  if (log && r.last_line_failing) return tr(" - log and last line not written");
  if (log) return tr(" - log not written");
  if (r.last_line_failing) return tr(" - last line not written");
  return {};
}

QString StatusTexts::SilenceSuffix(const StatusReport& r) {
  // Only news while connected: any other state says itself why nothing comes.
  if (r.port_state != PortState::kConnected || !r.silent_since) return {};
  return tr(" - silent since %1").arg(QString::fromStdString(HourMinuteText(*r.silent_since)));
}

QString StatusTexts::StatusLine(const StatusReport& r) {
  if (r.port_name.empty()) return tr("Not connected");
  const QString port = FromUtf8(r.port_name);
  QString text = r.port_state == PortState::kConnected ? tr("%1 connected").arg(port)
                                                       : tr("%1 disconnected").arg(port);
  text += SilenceSuffix(r);
  const QString failures = FailureSuffix(r);
  text += failures;
  if (r.bytes_dropped > 0) {
    const QString count = QString::number(r.bytes_dropped);
    text += failures.isEmpty() ? tr(" - %1 bytes dropped").arg(count)
                               : tr(", %1 bytes dropped").arg(count);
  }
  if (!r.listener.empty()) text += QStringLiteral("; ") + FromUtf8(r.listener);
  return text;
}

QString StatusTexts::TrayTip(const StatusReport& r) {
  if (r.port_name.empty()) return QString::fromLatin1(kAppTitle);
  const QString port = FromUtf8(r.port_name);
  switch (r.port_state) {
    case PortState::kConnected:
      return tr("Portlark (%1)").arg(port) + SilenceSuffix(r) + FailureSuffix(r);
    case PortState::kWaiting:
      return tr("Portlark [waiting for %1]").arg(port) + FailureSuffix(r);
    case PortState::kPaused:
      break;
  }
  return tr("Portlark [paused]") + FailureSuffix(r);
}

StatusTexts::Box StatusTexts::ErrorBox(const BoxMessage& message) {
  switch (message.kind) {
    case BoxMessage::Kind::kPortCannotOpen:
      return {tr("Error"), tr("Cannot open the serial port (%1)").arg(FromUtf8(message.detail))};
    case BoxMessage::Kind::kFailure:
      break;
  }
  // The system's words (and a file's or a device's name) as they are.
  return {QString::fromLatin1(kAppTitle), FromUtf8(message.detail)};
}

QString StatusTexts::UnknownError() {
  return tr("Unknown error");
}

}  // namespace portlark
