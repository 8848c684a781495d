// The one-character date and time separators of the user's locale, used in
// the capture log's timestamp headers.
#pragma once

namespace portlark {

struct Separators {
  char date = '/';
  char time = ':';
};

}  // namespace portlark
