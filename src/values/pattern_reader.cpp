/*
 * Compiles ValuePattern with RE2 and reads one value per line; MakeValueReader chooses between it,
 * the first-number reader and none. A PatternReader exists only after Compile accepts the pattern,
 * and Read then looks only at the first match.
 */
#include "values/pattern_reader.h"

#include <re2/re2.h>

#include <array>

namespace portlark {

std::unique_ptr<PatternReader> PatternReader::Compile(std::string_view pattern,
                                                      std::string* error) {
  RE2::Options options;
  // Each byte is one character, so the line is matched undecoded.
  options.set_encoding(RE2::Options::EncodingLatin1);
  // The reason goes to the journal once, through the caller; RE2 would also
  // write it to standard error itself.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    *error = re->error();
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PatternReader>(new PatternReader(std::move(re)));
}

PatternReader::PatternReader(std::unique_ptr<re2::RE2> re)
    : re_(std::move(re)), groups_(re_->NumberOfCapturingGroups()) {}

PatternReader::~PatternReader() = default;

Reading PatternReader::Read(std::string_view line) const {
  const re2::StringPiece text(line.data(), line.size());
  // [0] the whole match, [1] the first group.
  std::array<re2::StringPiece, 2> found;
  // "T=(\d+)" has one group: wanted is 2 and found[1] is read; "\d+C" has none: wanted is 1 and
  // found[0], the whole match, is read.
  const int wanted = groups_ > 0 ? 2 : 1;
  if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, found.data(), wanted)) return {};
  const re2::StringPiece& taken = found[static_cast<size_t>(wanted - 1)];
  // An unused group has null data and gives no value; an empty capture still goes to FirstNumber.
  if (taken.data() == nullptr) return {};
  return {FirstNumber(std::string_view(taken.data(), taken.size()))};
}

std::unique_ptr<ValueReader> MakeValueReader(const Settings& settings, Journal& journal) {
  if (!settings.values) return nullptr;
  if (!settings.line_extractor) {
    journal.Note(std::string("settings: ") +
                 (settings.value_pattern.empty() ? "Values=1" : "ValuePattern") +
                 " takes values from lines, and LineExtractor is off: there are no values");
    return nullptr;
  }
  if (settings.value_pattern.empty()) return std::make_unique<FirstNumberReader>();
  std::string error;
  std::unique_ptr<PatternReader> reader = PatternReader::Compile(settings.value_pattern, &error);
  if (!reader) {
    // The pattern is cut to 80 characters to keep the journal line short.
    journal.Note("settings: ValuePattern=" + settings.value_pattern.substr(0, 80) +
                 " is not a pattern RE2 accepts (" + error + "): values are off");
  }
  return reader;
}

}  // namespace portlark
