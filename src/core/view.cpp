#include "core/view.h"

namespace portlark {

std::string StandardErrorText(const std::string& text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
  return text;
}

}  // namespace portlark
