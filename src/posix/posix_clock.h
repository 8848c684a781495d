// The local wall clock and the locale's date and time separators.
#pragma once

#include <string_view>

#include "core/date_time.h"
#include "core/separators.h"

namespace portlark {

// CLOCK_REALTIME broken down by localtime_r, in the time zone of TZ or the
// system's. Milliseconds come from the same reading as the seconds, so a
// reading never pairs one second with the next one's milliseconds.
class PosixClock final : public Clock {
 public:
  PosixClock();
  LocalTime Now() override;
  // CLOCK_MONOTONIC. Keeps no state of its own, so any thread may call it
  // (the MQTT publisher's does).
  std::chrono::milliseconds Monotonic() override;
};

// The separators of the user's LC_TIME (from the environment: LC_ALL,
// LC_TIME, LANG), read through nl_langinfo_l without touching the process's
// own locale. "/" and ":" when the locale has none or cannot be loaded; the
// "C" locale gives exactly those.
Separators ReadRegionalSeparators();

// The separators a D_FMT and a T_FMT pattern use: in each, the first
// character that is neither part of a conversion ("%d", "%-d", "%Ey") nor a
// letter or a digit. Only printable ASCII counts: a byte of a multibyte
// character ("%Y年%m月") would garble the header, so such a pattern gives the
// default.
Separators SeparatorsFromFormats(std::string_view date_format, std::string_view time_format);

}  // namespace portlark
