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

// The logic's box for a port that cannot be opened:
// "Cannot open the serial port (/dev/ttyUSB0)" under the caption "Error".
constexpr std::string_view kOpenFailureCaption = "Error";
constexpr std::string_view kOpenFailureStart = "Cannot open the serial port (";
constexpr std::string_view kOpenFailureEnd = ")";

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

QString StatusTexts::StatusLine(const StatusReport& r) {
  if (r.port_name.empty()) return tr("Not connected");
  const QString port = FromUtf8(r.port_name);
  QString text = r.port_state == PortState::kConnected ? tr("%1 connected").arg(port)
                                                       : tr("%1 disconnected").arg(port);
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
      return tr("Portlark (%1)").arg(port) + FailureSuffix(r);
    case PortState::kWaiting:
      return tr("Portlark [waiting for %1]").arg(port) + FailureSuffix(r);
    case PortState::kPaused:
      break;
  }
  return tr("Portlark [paused]") + FailureSuffix(r);
}

StatusTexts::Box StatusTexts::ErrorBox(const std::string& caption, const std::string& text) {
  const std::string_view t = text;
  if (caption == kOpenFailureCaption && t.size() >= kOpenFailureStart.size() + 1 &&
      t.starts_with(kOpenFailureStart) && t.ends_with(kOpenFailureEnd)) {
    const std::string_view port = t.substr(
        kOpenFailureStart.size(), t.size() - kOpenFailureStart.size() - kOpenFailureEnd.size());
    return {tr("Error"), tr("Cannot open the serial port (%1)").arg(FromUtf8(port))};
  }
  return {FromUtf8(caption), FromUtf8(text)};
}

QString StatusTexts::UnknownError() {
  return tr("Unknown error");
}

}  // namespace portlark
