// The lines on their way to the broker: those waiting to be handed to
// libmosquitto, and those handed over whose PUBACK has not come yet.
//
// Delivery. Lines go out in order. A line leaves the waiting queue when it is
// handed to libmosquitto, but it is forgotten only when the broker's PUBACK
// for it (and for its value) arrives. At most kMaxInFlight lines are with
// libmosquitto at once. When a connection ends, the lines still waiting for
// their PUBACK go back to the head of the queue and the libmosquitto client
// is destroyed with its own copies of them; every connection starts from a
// fresh client and a clean session (mqtt_session.h). So the next connection
// sends those lines again, from this queue only: a line whose PUBACK was lost
// on the way arrives twice (QoS 1 allows that), none is lost, and first
// copies stay in order. Memory is bounded by the queue's limits plus that
// window.
//
// A line the broker refuses. A broker closes the connection on a packet
// larger than it accepts (mosquitto's max_packet_size), and a line sent
// again after every reconnect would keep the connection down for good, and
// every later line waiting behind it. So after a connection ends, the lines
// that were in flight go out again one at a time, until each is
// acknowledged: a close while exactly one line is on its way is that line's
// doing. A line that has closed the connection kMaxClosesByOneLine times in
// a row is dropped, and said (one report per line).
//
// Threads. The waiting lines and the counts are shared with the logic thread
// under the lock handed to the constructor, which also guards the
// publisher's other hand-over state: a line and its wake-up are settled under
// one short lock. The lines in flight are the MQTT thread's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace portlark {

struct MqttCounts {
  size_t queued = 0;     // waiting to be handed to libmosquitto
  size_t in_flight = 0;  // handed over, PUBACK not yet received
  uint64_t dropped = 0;  // dropped since Start because the queue was full
  uint64_t refused = 0;  // dropped since Start because the broker closed on them
};

class MqttLineQueue final {
 public:
  // Lines handed to libmosquitto and not yet acknowledged, at most.
  static constexpr size_t kMaxInFlight = 20;
  // A line that was alone on its way when the broker closed the connection
  // this many times in a row is dropped.
  static constexpr int kMaxClosesByOneLine = 2;

  struct Line {
    std::string bytes;
    std::string value;  // empty: the line has none
    size_t size() const { return bytes.size() + value.size(); }
  };
  // A line with libmosquitto: forgotten once neither message awaits its
  // PUBACK (mid 0).
  struct InFlight {
    int line_mid = 0;
    int value_mid = 0;
    Line line;
  };
  // The next line to hand over, with what else there is to know about the
  // queue at that moment.
  struct Next {
    Line line;
    bool more = false;  // more lines are waiting behind it
    std::string drops;  // a report of lines dropped while the queue was full
  };

  // Past either limit the oldest waiting lines are dropped; the newest line
  // is always kept. `shared` is the lock described above.
  MqttLineQueue(size_t max_lines, size_t max_bytes, std::mutex& shared)
      : max_lines_(max_lines), max_bytes_(max_bytes), shared_(shared) {}
  MqttLineQueue(const MqttLineQueue&) = delete;
  MqttLineQueue& operator=(const MqttLineQueue&) = delete;

  // Logic thread, with the shared lock held.
  void AppendLocked(Line line);

  // Any thread.
  MqttCounts Counts() const;

  // MQTT thread.
  // Whether another line may be handed over: the window is not full, and
  // no line is on its way while the lines of a lost session go out one by
  // one.
  bool CanSend() const;
  bool WindowFull() const { return in_flight_.size() >= kMaxInFlight; }
  // Takes the oldest waiting line; nullopt when none waits.
  std::optional<Next> TakeNext();
  // `line` was handed to libmosquitto.
  void Sent(InFlight line);
  // A line that could not be handed over goes back to the head of the queue.
  void PutBack(Line line);
  // The broker acknowledged message `mid`: a line is forgotten once both of
  // its messages are.
  void Acknowledge(int mid);
  // A session that was up has ended. True when exactly one line was on its
  // way, alone, and the broker closed: that line's doing, and after
  // kMaxClosesByOneLine such closes it is dropped, with its report in
  // *refused. Otherwise the lines on their way go out again one by one.
  bool BlameClose(bool closed_by_broker, std::string* refused);
  // After a connection ended: the lines on their way go back to the head of
  // the queue, oldest first.
  void ReturnInFlight();
  // Nothing waits and nothing is on its way.
  bool Empty() const;
  // At stop: the reports of the lines dropped for a full queue and not yet
  // said, and of the lines never acknowledged; each empty when there are
  // none.
  void SayAtStop(std::string* drops, std::string* unsent);

 private:
  void TrimLocked();
  void SayDropsLocked(std::string* out, bool at_stop);
  void CountInFlight();

  const size_t max_lines_;
  const size_t max_bytes_;

  // Under shared_.
  std::mutex& shared_;
  std::deque<Line> waiting_;
  size_t waiting_bytes_ = 0;
  uint64_t dropped_total_ = 0;
  uint64_t dropped_unsaid_ = 0;
  uint64_t refused_total_ = 0;
  size_t in_flight_count_ = 0;  // in_flight_.size(), for Counts()

  // MQTT thread only.
  std::deque<InFlight> in_flight_;
  // Lines at the head of the queue that were in flight when a connection
  // ended: they go out one at a time.
  size_t suspects_ = 0;
  std::string struck_line_;  // the line alone in flight at the last close
  int strikes_ = 0;          // closes in a row with struck_line_ alone in flight
};

}  // namespace portlark
