/*
 * Words the report for on_status, and runs on_close at most once, however often EndProgram is
 * called.
 */
#include "headless/headless_view.h"

namespace portlark {

void HeadlessView::ShowStatus(const StatusReport& report) {
  if (on_status_) on_status_(StatusLineText(report));
}

void HeadlessView::EndProgram() {
  if (closed_) return;
  closed_ = true;
  if (on_close_) on_close_();
}

}  // namespace portlark
