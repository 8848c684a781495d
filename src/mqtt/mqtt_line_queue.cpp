#include "mqtt/mqtt_line_queue.h"

#include <algorithm>
#include <utility>

namespace portlark {

namespace {

// "1 line", "153 unsent lines".
std::string Lines(uint64_t n, const char* what = "") {
  return std::to_string(n) + what + (n == 1 ? " line" : " lines");
}

}  // namespace

void MqttLineQueue::AppendLocked(Line line) {
  waiting_bytes_ += line.size();
  waiting_.push_back(std::move(line));
  TrimLocked();
}

MqttCounts MqttLineQueue::Counts() const {
  std::lock_guard lock(shared_);
  return {waiting_.size(), in_flight_count_, dropped_total_, refused_total_};
}

bool MqttLineQueue::CanSend() const {
  const size_t window = suspects_ > 0 ? 1 : kMaxInFlight;
  return in_flight_.size() < window;
}

std::optional<MqttLineQueue::Next> MqttLineQueue::TakeNext() {
  std::lock_guard lock(shared_);
  if (waiting_.empty()) return std::nullopt;
  Next next;
  next.line = std::move(waiting_.front());
  waiting_.pop_front();
  waiting_bytes_ -= next.line.size();
  SayDropsLocked(&next.drops, false);
  next.more = !waiting_.empty();
  return next;
}

void MqttLineQueue::Sent(InFlight line) {
  in_flight_.push_back(std::move(line));
  CountInFlight();
}

void MqttLineQueue::PutBack(Line line) {
  std::lock_guard lock(shared_);
  waiting_bytes_ += line.size();
  waiting_.push_front(std::move(line));
}

void MqttLineQueue::Acknowledge(int mid) {
  // The broker acknowledges in order, so this is nearly always the first.
  const auto it = std::find_if(in_flight_.begin(), in_flight_.end(), [mid](const InFlight& l) {
    return l.line_mid == mid || l.value_mid == mid;
  });
  if (it == in_flight_.end()) return;  // not a line's message
  (it->line_mid == mid ? it->line_mid : it->value_mid) = 0;
  if (it->line_mid != 0 || it->value_mid != 0) return;
  in_flight_.erase(it);
  // Taken: whatever closed the connection before, it was not this line.
  if (suspects_ > 0) --suspects_;
  strikes_ = 0;
  struck_line_.clear();
  CountInFlight();
}

bool MqttLineQueue::BlameClose(bool closed_by_broker, std::string* refused) {
  // Exactly one line on its way, sent alone: the close is that line's doing.
  if (closed_by_broker && suspects_ > 0 && in_flight_.size() == 1) {
    const std::string& line = in_flight_.front().line.bytes;
    if (strikes_ > 0 && line == struck_line_) {
      ++strikes_;
    } else {
      struck_line_ = line;
      strikes_ = 1;
    }
    if (strikes_ < kMaxClosesByOneLine) return true;
    const size_t size = line.size();
    in_flight_.clear();
    --suspects_;
    strikes_ = 0;
    struck_line_.clear();
    uint64_t total = 0;
    {
      std::lock_guard lock(shared_);
      in_flight_count_ = 0;
      total = ++refused_total_;
    }
    *refused = "a line of " + std::to_string(size) + " bytes dropped: the broker closed the " +
               "connection each time it was sent (" + std::to_string(kMaxClosesByOneLine) +
               " times); is it larger than the broker accepts? (" + Lines(total) +
               " dropped so far)";
    return true;
  }
  // Those still on their way go out again one by one.
  if (suspects_ == 0) suspects_ = in_flight_.size();
  return false;
}

void MqttLineQueue::ReturnInFlight() {
  std::lock_guard lock(shared_);
  for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it) {
    waiting_bytes_ += it->line.size();
    waiting_.push_front(std::move(it->line));
  }
  in_flight_.clear();
  in_flight_count_ = 0;
  TrimLocked();
}

bool MqttLineQueue::Empty() const {
  std::lock_guard lock(shared_);
  return waiting_.empty() && in_flight_.empty();
}

void MqttLineQueue::SayAtStop(std::string* drops, std::string* unsent) {
  size_t count = 0;
  {
    std::lock_guard lock(shared_);
    count = waiting_.size() + in_flight_.size();
    SayDropsLocked(drops, true);
  }
  if (count > 0) *unsent = Lines(count) + " not published (stopped)";
}

void MqttLineQueue::TrimLocked() {
  while (waiting_.size() > 1 && (waiting_.size() > max_lines_ || waiting_bytes_ > max_bytes_)) {
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
    ++dropped_total_;
    ++dropped_unsaid_;
  }
}

// An episode of drops ends when the queue has drained to half its limits, so
// that a queue hovering at its limit does not report every few lines.
void MqttLineQueue::SayDropsLocked(std::string* out, bool at_stop) {
  if (dropped_unsaid_ == 0) return;
  if (!at_stop && (waiting_.size() > max_lines_ / 2 || waiting_bytes_ > max_bytes_ / 2)) return;
  *out = Lines(dropped_unsaid_, " unsent") + " dropped (queue full)";
  dropped_unsaid_ = 0;
}

void MqttLineQueue::CountInFlight() {
  std::lock_guard lock(shared_);
  in_flight_count_ = in_flight_.size();
}

}  // namespace portlark
