/*
 * Opens the readings window at start when the environment asks for a span, then notes its redraws
 * and time open. Open starts the timer only on success, so otherwise the destructor says nothing.
 */
#include "qt/readings_at_start.h"

#include <QtGlobal>
#include <cstdio>
#include <string>

namespace portlark {

std::chrono::minutes ReadingsAtStart::FirstSpan() {
  // An unset or non-numeric variable reads as 0, and so does nothing.
  return std::chrono::minutes(qEnvironmentVariableIntValue("PORTLARK_OPEN_READINGS"));
}

void ReadingsAtStart::Open() {
  if (FirstSpan().count() <= 0) return;
  QString error;
  if (relay_.Open(&error)) {
    open_for_.start();
  } else {
    journal_.Note("readings window: " + error.toStdString());
  }
}

ReadingsAtStart::~ReadingsAtStart() {
  if (!open_for_.isValid()) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", open_for_.elapsed() / 1000.0);
  journal_.Note("readings window: " + std::to_string(relay_.redraws()) + " redraws in " + seconds +
                " s");
}

}  // namespace portlark
