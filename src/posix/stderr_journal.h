// The journal as standard error: "portlark: " and the line, in one write, so
// that lines of several instances sharing a terminal or a journal never mix.
#pragma once

#include <string>

#include "core/journal.h"

namespace portlark {

class StderrJournal final : public Journal {
 public:
  void Note(const std::string& line) override;
};

}  // namespace portlark
