#include "core/append_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace portlark {

AppendLog::AppendLog(std::string name_template, LogOptions options, FileSystem& fs, Clock& clock,
                     Journal& journal, Timers& timers)
    : template_(std::move(name_template)),
      options_(std::move(options)),
      // A "%date" always changes the name: it is 5 bytes, the date 10.
      dated_(DatedName(template_, LocalTime{}) != template_),
      fs_(fs),
      clock_(clock),
      journal_(journal),
      timer_(timers, *this) {
  if (dated_ && options_.keep_days > 0) {
    // Only the line log makes numbered names, beside a file of the other
    // kind's columns.
    retention_.emplace(options_.what, template_, !options_.other_first_record.empty(),
                       options_.keep_days, fs_, journal_);
  }
}

AppendLog::~AppendLog() {
  CloseFile(/*write_out=*/true);
}

std::string AppendLog::DatedName(std::string_view name_template, const LocalTime& today) {
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year, today.month, today.day);
  constexpr std::string_view kToken = "%date";
  std::string name;
  name.reserve(name_template.size() + 8);
  size_t i = 0;
  // Left to right without overlap; the inserted date is never searched again.
  while (i < name_template.size()) {
    bool match = i + kToken.size() <= name_template.size();
    for (size_t k = 0; match && k < kToken.size(); ++k) {
      char c = name_template[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kToken[k];
    }
    if (match) {
      name += date;
      i += kToken.size();
    } else {
      name += name_template[i++];
    }
  }
  return name;
}

void AppendLog::Start() {
  if (in_use_) Stop();
  in_use_ = true;
  // A failure said before the pause is news again, unless bytes still wait
  // from then: that outage goes on, and its end is said.
  if (!Waiting()) shown_failure_.clear();
  const MonoTime mono = clock_.Monotonic();
  if (!dated_ || !Waiting()) {
    Open(nullptr, mono);
    return;
  }
  const LocalTime now = clock_.Now();
  if (DateOf(now) != date_) {
    // The date changed while the bytes waited: they belong to their own
    // date's file, and go there first. When that file cannot be opened they
    // go ahead of everything in today's, as at midnight.
    const LocalTime then = name_time_;
    Open(&then, mono);
    if (file_) {
      MoveToDate(now, mono);
      return;
    }
  }
  Open(&now, mono);
}

void AppendLog::Stop() {
  if (!in_use_) return;
  in_use_ = false;
  CloseFile(/*write_out=*/true);
  write_failing_ = false;
  // What still waits is not left to the port's return: a power cut while
  // the adapter is away would take it.
  open_retry_at_ = clock_.Monotonic() + kOpenRetry;
}

void AppendLog::WriteOutStopped(MonoTime now) {
  // In the file the bytes wait for, which is closed again at once.
  const LocalTime then = name_time_;
  Open(dated_ ? &then : nullptr, now);
  CloseFile(/*write_out=*/true);
  write_failing_ = false;
  open_retry_at_ = now + kOpenRetry;
}

int64_t AppendLog::Finish() {
  Stop();
  // Paused, or the port lost, while the bytes waited: one more attempt.
  if (Waiting()) WriteOutStopped(clock_.Monotonic());
  // In received bytes, like the count of those dropped.
  const int64_t lost = dropped_in_outage_ + DropPieces(Pending().size());
  if (lost > 0) {
    journal_.Note(std::to_string(lost) + " bytes not written to " + name_ + ": " + last_reason_);
  }
  ClearPending();
  dropped_in_outage_ = 0;
  return lost;
}

MonoTime AppendLog::DateEnd(const LocalTime& now, MonoTime mono) {
  constexpr int64_t kDayMs = 24 * 3600 * 1000;
  return mono + MonoTime(kDayMs - MillisecondOfDay(now));
}

void AppendLog::Open(const LocalTime* date, MonoTime mono) {
  if (dated_) {
    // Noted before the attempt: a file that cannot be opened for this date
    // is retried under the same name until the date moves on.
    const LocalTime now = date != nullptr ? *date : clock_.Now();
    date_ = DateOf(now);
    name_time_ = now;
    date_ends_at_ = DateEnd(now, mono);
    name_ = DatedName(template_, now);
    // Counted from the date of the file the log writes, so that file is
    // never one of those removed; the removing waits for the timer, not
    // for the arrival that moved the log.
    if (retention_) retention_->NewDate(date_);
  } else {
    name_ = template_;
  }
  const std::string base = name_;
  std::unique_ptr<WritableFile> file;
  Status st;
  for (int number = 1;; ++number) {
    name_ = NumberedName(base, number);
    st = fs_.OpenLog(name_, &file);
    if (!st.ok() || !file || IsOwnKind(*file)) break;
    // Only read, never written: nothing of ours is lost if closing fails,
    // but a file system that fails a close is worth a word.
    if (const Status closed = file->Close(); !closed.ok()) {
      journal_.Note(options_.what + " " + name_ + " (left alone): " + closed.reason());
    }
    file.reset();
    if (number == kMaxNameNumber) {
      st = Status::Error("every name from " + base + " to " + name_ + " holds other columns");
      name_ = base;
      break;
    }
  }
  if (!st.ok() || !file) {
    open_retry_at_ = mono + kOpenRetry;
    NoteFailure(st);
    return;
  }
  if (name_ != base) {
    std::string columns = options_.first_record;
    while (!columns.empty() && (columns.back() == '\n' || columns.back() == '\r')) {
      columns.pop_back();
    }
    journal_.Note(options_.what + " " + base + " has other columns than " + columns +
                  ": written to " + name_);
  }
  file_ = std::move(file);
  check_at_ = NextWholeSecond(mono);
  // Whatever waited for the file goes first, behind the column names of a
  // new file, so the file keeps the order of arrival.
  if (!options_.first_record.empty() && file_->WasEmptyAtOpen()) {
    pending_.insert(pending_from_, options_.first_record);
    pieces_.push_front({options_.first_record.size(), {.markup = options_.first_record.size()}});
  }
  write_failing_ = Waiting();
  write_retry_at_ = mono;
  if (WritePending()) NoteRecovery();
}

bool AppendLog::IsOwnKind(const WritableFile& file) const {
  const std::string& other = options_.other_first_record;
  if (other.empty() || file.WasEmptyAtOpen()) return true;
  std::string head;
  // A head that cannot be read is taken for our own: the file is continued,
  // rather than left for a new name, and that is said.
  if (const Status st = file.ReadHead(other.size(), &head); !st.ok()) {
    journal_.Note(options_.what + " " + name_ + ": its first line cannot be read (" + st.reason() +
                  "): continued");
    return true;
  }
  return head != other;
}

std::string AppendLog::NumberedName(std::string_view name, int number) {
  std::string numbered(name);
  if (number <= 1) return numbered;
  const size_t slash = name.rfind('/');
  const size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // No extension: no dot in the file's name, or only a leading one.
  if (dot == std::string_view::npos || dot <= file_start) dot = name.size();
  numbered.insert(dot, "-" + std::to_string(number));
  return numbered;
}

void AppendLog::MoveToDate(const LocalTime& now, MonoTime mono) {
  // Either way: a clock set back by a day moves the log back as well.
  // What still waits for a full disk is offered to its own date's file
  // once more; if that fails too it goes ahead of everything in the new
  // file, as it does after a failed open. Dropping it here would lose it
  // unseen, and the new file's first good write would then be noted as
  // "written again".
  if (write_failing_ && WritePending()) NoteRecovery();
  CloseFile(/*write_out=*/false);
  Open(&now, mono);
}

void AppendLog::CloseFile(bool write_out) {
  if (!file_) return;
  if (write_out && Waiting() && WritePending()) NoteRecovery();
  // What was written goes to the disk too, whenever the file closes: a
  // paused or rotated log is not left to the page cache.
  if (unsynced_) Sync(clock_.Monotonic());
  const Status st = file_->Close();
  file_.reset();
  // The file is released all the same; a network file system may say only
  // here that earlier bytes never reached it.
  if (!st.ok()) NoteFailure(st);
}

void AppendLog::Write(std::string_view bytes, const LocalTime* stamp, Received received) {
  if (!in_use_ || bytes.empty()) return;
  if (dated_ && file_) {
    // The timer moves the log at midnight; an arrival that beats the timer
    // to it (by a millisecond, or a loop busy with a long arrival) moves it
    // itself. A stamp puts its bytes in the file of its own date, also when
    // that is the day before: a line begun before midnight and ended after
    // it is a record of the old day.
    if (stamp != nullptr) {
      if (DateOf(*stamp) != date_) MoveToDate(*stamp, clock_.Monotonic());
    } else if (const MonoTime mono = clock_.Monotonic(); mono >= date_ends_at_) {
      const LocalTime now = clock_.Now();
      if (DateOf(now) != date_) {
        MoveToDate(now, mono);
      } else {
        date_ends_at_ = DateEnd(now, mono);
      }
    }
  }
  // Retries are left to the timer rather than made on every arrival of a
  // busy line; until then new bytes queue behind the old.
  if (!file_ || write_failing_) {
    KeepPending(bytes, received);
    return;
  }
  const Status st = Append(bytes);
  if (!st.ok()) {
    write_failing_ = true;
    write_retry_at_ = clock_.Monotonic() + kWriteRetry;
    KeepPending(bytes, received);
    NoteFailure(st);
  }
}

Status AppendLog::Append(std::string_view bytes) {
  Status st = file_->Append(bytes);
  if (st.ok() && options_.sync_interval.count() > 0) {
    // The first write after a quiet spell is synced at once; later ones
    // when the interval since the last sync is up (a deadline).
    unsynced_ = true;
    if (const MonoTime now = clock_.Monotonic(); now >= sync_allowed_at_) Sync(now);
  }
  return st;
}

void AppendLog::Sync(MonoTime now) {
  file_->RequestSync();
  unsynced_ = false;
  sync_allowed_at_ = now + options_.sync_interval;
}

Deadline AppendLog::NextDeadline() const {
  if (!in_use_) return Waiting() ? Deadline(open_retry_at_) : std::nullopt;
  if (!file_) return open_retry_at_;
  Deadline next = check_at_;
  if (dated_) next = Earliest(next, date_ends_at_);
  if (write_failing_) next = Earliest(next, write_retry_at_);
  if (unsynced_) next = Earliest(next, sync_allowed_at_);
  return next;
}

void AppendLog::OnTimer(MonoTime now) {
  // Rides on the log's own wake-ups (the look at the name each second, the
  // retries while the file cannot be opened), which go on while it is busy.
  if (retention_ && in_use_) retention_->Continue(now);
  if (!in_use_) {
    if (Waiting() && now >= open_retry_at_) WriteOutStopped(now);
    return;
  }
  if (!file_) {
    if (now >= open_retry_at_) Open(nullptr, now);
    return;
  }
  const bool check = now >= check_at_;
  if (dated_ && (check || now >= date_ends_at_)) {
    // The wall clock may have been set since the end of the date was
    // worked out: each look starts from a new reading.
    const LocalTime wall = clock_.Now();
    if (DateOf(wall) != date_) {
      MoveToDate(wall, now);
      return;
    }
    date_ends_at_ = DateEnd(wall, now);
  }
  if (write_failing_ && now >= write_retry_at_ && WritePending()) NoteRecovery();
  if (unsynced_ && now >= sync_allowed_at_) Sync(now);
  if (!check) return;
  check_at_ = NextWholeSecond(now);
  // A rotated or deleted log is replaced within a second, so hardly anything
  // lands in a file nobody will look at.
  if (!file_->IsAt(name_)) {
    journal_.Note(options_.what + " " + name_ +
                  " was moved or deleted: a new file is opened at its name");
    // What still waits goes to the new file; what was written is in the old.
    CloseFile(/*write_out=*/false);
    Open(nullptr, now);
  }
}

// WritableFile takes all of a write or none of it, so the same bytes can
// simply be offered again: once the disk has room the file gets everything,
// in order, with nothing doubled.
bool AppendLog::WritePending() {
  if (!Waiting()) {
    write_failing_ = false;
    return true;
  }
  Status st;
  if (gap_marker_.empty()) {
    st = Append(Pending());
  } else {
    // The mark stands where the dropped bytes would have been.
    std::string with_mark = gap_marker_;
    with_mark.append(Pending());
    st = Append(with_mark);
  }
  if (!st.ok()) {
    write_failing_ = true;
    write_retry_at_ = clock_.Monotonic() + kWriteRetry;
    NoteFailure(st);
    return false;
  }
  ClearPending();
  write_failing_ = false;
  return true;
}

// Memory is bounded, and the oldest bytes go first, so what reaches the file
// when it recovers runs up to the present without a second gap.
void AppendLog::KeepPending(std::string_view bytes, Received received) {
  pieces_.push_back({bytes.size(), received});
  size_t dropped = 0;
  if (bytes.size() >= kMaxPendingBytes) {
    dropped = Pending().size() + (bytes.size() - kMaxPendingBytes);
    pending_.assign(bytes.substr(bytes.size() - kMaxPendingBytes));
    pending_from_ = 0;
  } else {
    pending_.append(bytes);
    const size_t held = pending_.size() - pending_from_;
    if (held > kMaxPendingBytes) {
      dropped = held - kMaxPendingBytes;
      pending_from_ += dropped;
      if (pending_from_ > kMaxPendingBytes) {
        pending_.erase(0, pending_from_);
        pending_from_ = 0;
      }
    }
  }
  if (dropped == 0) return;
  if (dropped_in_outage_ == 0) {
    journal_.Note(options_.what + " " + name_ +
                  ": more than 1 MiB waits for the file: the oldest bytes are dropped");
  }
  const int64_t received_dropped = DropPieces(dropped);
  dropped_in_outage_ += received_dropped;
  dropped_total_ += received_dropped;
  if (options_.gap_marker) gap_marker_ = options_.gap_marker(dropped_in_outage_);
}

// The received bytes that the first `count` bytes waiting stood for: a
// header stands for none, two hexadecimal digits for one. A received byte
// counts when its first digit goes, so that one cut in two is counted once.
int64_t AppendLog::DropPieces(size_t count) {
  int64_t received = 0;
  while (count > 0 && !pieces_.empty()) {
    Piece& p = pieces_.front();
    const size_t take = std::min(count, p.size - p.gone);
    const auto data_at = [&p](size_t at) {
      return at > p.received.markup ? at - p.received.markup : 0;
    };
    const size_t per = std::max<size_t>(p.received.per_byte, 1);
    const size_t from = data_at(p.gone);
    const size_t to = data_at(p.gone + take);
    received += static_cast<int64_t>((to + per - 1) / per - (from + per - 1) / per);
    p.gone += take;
    count -= take;
    if (p.gone == p.size) pieces_.pop_front();
  }
  return received;
}

void AppendLog::ClearPending() {
  // An outage's megabyte is not kept for the rest of the run.
  if (pending_.capacity() > (size_t{64} << 10)) {
    std::string().swap(pending_);
  } else {
    pending_.clear();
  }
  pending_from_ = 0;
  pieces_.clear();
  gap_marker_.clear();
}

void AppendLog::NoteFailure(const Status& status) {
  last_reason_ = status.ok() ? std::string("cannot be opened") : status.reason();
  std::string text = options_.what + " " + name_ + ": " + last_reason_;
  if (text == shown_failure_) return;
  journal_.Note(text);
  shown_failure_ = std::move(text);
}

void AppendLog::NoteRecovery() {
  if (!shown_failure_.empty()) {
    std::string text = options_.what + " " + name_ + ": written again";
    if (dropped_in_outage_ > 0) {
      text += "; " + std::to_string(dropped_in_outage_) + " bytes were dropped";
    }
    journal_.Note(text);
    shown_failure_.clear();
  }
  dropped_in_outage_ = 0;
}

}  // namespace portlark
