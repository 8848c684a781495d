// The readings window opened at start, without a mouse: the benchmark's
// hook (bench/, the cost of the open window), and a user's who wants the
// chart at once. PORTLARK_OPEN_READINGS=N shows the last N minutes (1, 10,
// 60 or 1440); unset or 0, nothing happens here at all. At the end the
// window's redraws are said on standard error, which the benchmark reads.
#pragma once

#include <QElapsedTimer>
#include <chrono>

#include "core/journal.h"
#include "qt/readings_relay.h"

namespace portlark {

class ReadingsAtStart final {
 public:
  // The span asked for in the environment; 0 minutes: none.
  static std::chrono::minutes FirstSpan();

  ReadingsAtStart(ReadingsRelay& relay, Journal& journal) : relay_(relay), journal_(journal) {}
  // Opens the window when a span was asked for; a failure is said.
  void Open();
  // Says how often the window drew, when it was opened here.
  ~ReadingsAtStart();

 private:
  ReadingsRelay& relay_;
  Journal& journal_;
  QElapsedTimer open_for_;
};

}  // namespace portlark
