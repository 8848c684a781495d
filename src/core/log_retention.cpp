/*
 * Removes log files whose dated names are older than a number of days, a few at a time. The
 * constructor splits the name template into folder and file part and disables itself when the date
 * is in the folder. NewDate starts a pass once per date. Each later Continue step lists the folder
 * on the pass's first step, queues the names the log itself would have made for an expired date,
 * and removes the oldest of them. Failures reach the journal once per reason.
 */
#include "core/log_retention.h"

#include <algorithm>
#include <utility>

#include "core/append_log.h"
#include "core/date_time.h"

namespace portlark {

namespace {

// The date written as yyyy-mm-dd at `at` in `name`, when it is one.
std::optional<std::chrono::year_month_day> DateAt(std::string_view name, size_t at) {
  constexpr size_t kSize = 10;
  if (at + kSize > name.size()) return std::nullopt;
  int fields[3] = {0, 0, 0};
  int field = 0;
  for (size_t i = 0; i < kSize; ++i) {
    const char c = name[at + i];
    // The separators must be at offsets 4 and 7, and date.ok() rejects an impossible month or day.
    if (i == 4 || i == 7) {
      if (c != '-') return std::nullopt;
      ++field;
    } else if (c >= '0' && c <= '9') {
      fields[field] = fields[field] * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year{fields[0]},
                                         std::chrono::month{static_cast<unsigned>(fields[1])},
                                         std::chrono::day{static_cast<unsigned>(fields[2])}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Whether `name` is one of the numbered names AppendLog::NumberedName makes
// of `base`: "-2" to "-99" (no leading zero) before its last extension.
bool IsNumberedName(std::string_view name, std::string_view base) {
  // The number goes before the last extension; with no dot, or only a leading one, it goes at the
  // end, so log.csv gives log-2.csv and .log gives .log-2.
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = base.size();
  const std::string_view before = base.substr(0, dot);
  const std::string_view after = base.substr(dot);
  // The length check leaves room for the dash and at least one digit, so the index and the
  // substrings below stay within name.
  if (name.size() < base.size() + 2 || name.substr(0, before.size()) != before ||
      name[before.size()] != '-' || name.substr(name.size() - after.size()) != after) {
    return false;
  }
  const std::string_view digits =
      name.substr(before.size() + 1, name.size() - after.size() - before.size() - 1);
  // One or two digits with no leading zero, so each number has one spelling.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return false;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 2 && number <= AppendLog::kMaxNameNumber;
}

LocalTime Midnight(std::chrono::year_month_day date) {
  LocalTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return t;
}

bool HoldsDate(std::string_view text) {
  // A text holds a date when DatedName, given a time, changes it.
  return AppendLog::DatedName(text, LocalTime{}) != text;
}

}  // namespace

// KeepDays below 1 is raised to 1, so today's file is never expired.
LogRetention::LogRetention(std::string what, std::string_view name_template, bool numbered,
                           int keep_days, FileSystem& fs, Journal& journal)
    : what_(std::move(what)),
      numbered_(numbered),
      keep_days_(std::max(keep_days, 1)),
      fs_(fs),
      journal_(journal) {
  // The folder keeps its trailing slash, so folder_ + name is a path; without a slash the folder
  // is empty.
  const size_t slash = name_template.rfind('/');
  const size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
  folder_ = std::string(name_template.substr(0, file_start));
  file_template_ = std::string(name_template.substr(file_start));
  active_ = !HoldsDate(folder_) && HoldsDate(file_template_);
  if (!active_) {
    journal_.Note(what_ + " " + std::string(name_template) +
                  ": KeepDays does not apply: the date is in the folder's name, and folders are "
                  "never removed");
  }
}

std::optional<std::chrono::year_month_day> LogRetention::DateOfName(std::string_view file_template,
                                                                    bool numbered,
                                                                    std::string_view name) {
  // The date may stand anywhere in the name, and a numbered name shifts it
  // when the number goes before it ("log-2.2026-12-13"): every place that
  // holds a date is tried, and the name the log would make of that date
  // decides.
  for (size_t at = 0; at + 10 <= name.size(); ++at) {
    const std::optional<std::chrono::year_month_day> date = DateAt(name, at);
    if (!date) continue;
    const std::string base = AppendLog::DatedName(file_template, Midnight(*date));
    // Requiring the log's own name for that date keeps a file that merely contains a date, or that
    // has a different prefix, from being removed.
    if (name == base || (numbered && IsNumberedName(name, base))) return date;
  }
  return std::nullopt;
}

bool LogRetention::Expired(std::chrono::year_month_day date, std::chrono::year_month_day today,
                           int keep_days) {
  // Counted in whole days: with keep_days 3, a file from day 100 expires on day 103.
  const int64_t day = std::chrono::sys_days{date}.time_since_epoch().count();
  const int64_t now = std::chrono::sys_days{today}.time_since_epoch().count();
  return day + keep_days <= now;
}

void LogRetention::NewDate(std::chrono::year_month_day date) {
  // If a new date comes mid-pass, the next step lists the folder again and drops the rest of the
  // queue; the fresh listing finds those files again.
  if (!active_ || pass_date_ == date) return;
  pass_date_ = date;
  due_ = true;
}

void LogRetention::Continue(MonoTime now) {
  // Steps are at least a whole second apart and each removes at most kMaxRemovalsPerStep files, so
  // a large backlog is spread over many calls.
  if (!busy() || now < next_step_at_) return;
  next_step_at_ = NextWholeSecond(now);
  if (due_) {
    due_ = false;
    failed_in_pass_ = false;
    List();
  }
  for (size_t n = 0; n < kMaxRemovalsPerStep && !old_files_.empty(); ++n) {
    const OldFile file = std::move(old_files_.back());
    old_files_.pop_back();
    Remove(file);
  }
  // Reasons are forgotten only after a pass ends with no failure: a failure that persists is noted
  // once, and one that comes back after a clean pass is noted again.
  if (old_files_.empty() && !due_ && !failed_in_pass_) shown_reasons_.clear();
}

void LogRetention::List() {
  old_files_.clear();
  std::vector<std::string> names;
  bool more = false;
  // Only the journal text shows "." for an empty folder; ListFolder gets folder_ itself.
  const std::string folder = folder_.empty() ? std::string(".") : folder_;
  if (const Status st = fs_.ListFolder(folder_, kMaxNames, &names, &more); !st.ok()) {
    NoteFailure(what_ + ": the folder " + folder + " cannot be read for files older than " +
                    std::to_string(keep_days_) + (keep_days_ == 1 ? " day" : " days") + ": " +
                    st.reason(),
                st.reason());
    return;
  }
  // Said once for the object's life, not once per pass.
  if (more && !said_too_many_) {
    said_too_many_ = true;
    journal_.Note(what_ + ": the folder " + folder + " holds more than " +
                  std::to_string(kMaxNames) + " names: only the first " +
                  std::to_string(kMaxNames) + " it lists are looked at for old files");
  }
  for (std::string& name : names) {
    const std::optional<std::chrono::year_month_day> date =
        DateOfName(file_template_, numbered_, name);
    if (date && Expired(*date, *pass_date_, keep_days_)) {
      old_files_.push_back({std::move(name), *date});
    }
  }
  // The oldest last, where the steps take from; by name within a date.
  std::sort(old_files_.begin(), old_files_.end(), [](const OldFile& a, const OldFile& b) {
    // Sorted newest first, so the back of the queue holds the oldest date and, within a date, the
    // smallest name.
    return a.date != b.date ? a.date > b.date : a.name > b.name;
  });
}

void LogRetention::Remove(const OldFile& file) {
  const std::string path = folder_ + file.name;
  const Status st = fs_.RemoveOldLog(path);
  const std::string days = std::to_string(keep_days_) + (keep_days_ == 1 ? " day" : " days");
  if (st.ok()) {
    journal_.Note(what_ + ": removed " + path + ", older than " + days);
    return;
  }
  // Gone meanwhile: someone else tidied up, which is what was wanted.
  if (st.kind() == ErrorKind::kMissing) return;
  NoteFailure(what_ + ": " + path + " is older than " + days + " but not removed: " + st.reason(),
              st.reason());
}

void LogRetention::NoteFailure(const std::string& text, const std::string& reason) {
  failed_in_pass_ = true;
  // The pass is marked failed every time, but the journal gets the text only for a new reason: a
  // hundred files refused for one reason give one note.
  if (shown_reasons_.insert(reason).second) journal_.Note(text);
}

}  // namespace portlark
