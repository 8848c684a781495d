// Values by pattern (ValuePattern), and the reader the settings ask for.
//
// The pattern is RE2's: its matching time grows with the line's length and
// never more, whatever the pattern, so a pattern like "(a+)+b" that would
// keep a backtracking engine (std::regex, PCRE without limits) busy for
// ever on a long line costs the logic's thread no more than any other. RE2
// refuses, when it is compiled, the few constructs it cannot match that way
// (backreferences, lookaround): values then stay off, with a warning.
//
// The pattern is matched against the line's bytes, each byte one character
// (RE2's Latin-1 mode): the line is never decoded, so bytes that are not
// UTF-8 cannot stop a match, and a pattern's UTF-8 text ("°C") matches the
// same bytes in the line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/journal.h"
#include "core/reading.h"
#include "core/settings.h"

namespace re2 {
class RE2;
}

namespace portlark {

class PatternReader final : public ValueReader {
 public:
  // Null, with RE2's reason in `*error`, when RE2 refuses the pattern.
  static std::unique_ptr<PatternReader> Compile(std::string_view pattern, std::string* error);
  ~PatternReader() override;

  // The first number (reading.h's FirstNumber) in what the pattern's first
  // group captured at its first match, or in the whole match when the
  // pattern has no group. No match, a group that took no part in it, or no
  // number in what it captured: no value.
  Reading Read(std::string_view line) const override;

 private:
  explicit PatternReader(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
  int groups_ = 0;
};

// The reader the settings ask for: the pattern's when ValuePattern is set,
// the first number's for Values=1, null when values are off. A pattern RE2
// refuses, or values without the line extractor that makes the lines, turn
// values off with one line in `journal` that names the key.
std::unique_ptr<ValueReader> MakeValueReader(const Settings& settings, Journal& journal);

}  // namespace portlark
