/*
 * The program's own English wording: the full-stop rule for error texts, and each box kind's
 * caption and text.
 */
#include "core/view.h"

namespace portlark {

std::string StandardErrorText(const std::string& text) {
  // "Failed!" stays as it is, while "busy" becomes "busy.".
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
  return text;
}

BoxWords EnglishBox(const BoxMessage& message) {
  switch (message.kind) {
    case BoxMessage::Kind::kPortCannotOpen:
      return {"Error", "Cannot open the serial port (" + message.detail + ")"};
    case BoxMessage::Kind::kFailure:
      break;
  }
  return {kAppTitle, message.detail};
}

}  // namespace portlark
