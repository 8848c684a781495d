// portlark-sim: a simulated instrument on a pseudo-terminal, for trying
// Portlark without hardware and for its end-to-end tests and benchmarks.
//
// How it works. One thread, one poll() loop over two descriptors: the
// pseudo-terminal's master, and a signalfd for SIGINT, SIGTERM and SIGHUP
// (blocked before anything else, so a signal is only ever an event in the
// loop and no handler runs at all). A Source makes the bytes, one piece at a
// time (a line, a chunk), and says when the next piece is due. The loop
// asks for POLLOUT only while it holds bytes not yet written, so a full
// pseudo-terminal means waiting, not spinning, and not dropping: a piece is
// kept until the master has taken all of it.
//
// Ending. A signal, --duration, or --exit-after once the source is done,
// moves the loop into lingering: it sends no new piece, finishes the one
// under way, and waits for the reader to take what is still queued, because
// closing the master throws away whatever the reader has not read. It gives
// up once nothing has moved for --linger seconds (the reader is paused or
// gone); a second signal ends it at once. Then the link is removed, the
// pseudo-terminal closed, and the count of bytes written goes to stderr.
//
// See sim_pty.h for why the simulator keeps its own device open.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "sim_options.h"
#include "sim_pty.h"
#include "sim_sources.h"
#include "sim_status.h"

namespace portlark::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How often lingering looks at the reader's queue. A queue seen empty twice
// this far apart is really empty: the kernel moves waiting bytes into the
// line discipline within microseconds once it has room.
constexpr std::chrono::milliseconds kLingerStep{20};
// How far the sending schedule may fall behind and still be made up for.
constexpr std::chrono::milliseconds kCatchUp{50};

void Say(const std::string& text) {
  std::fprintf(stderr, "portlark-sim: %s\n", text.c_str());
}

std::string Bytes(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Blocks the ending signals and returns a descriptor that reports them.
// SIGPIPE is ignored: a closed stdout is a write error, not a death.
SimStatus OpenSignals(UniqueFd& out) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    return SimStatus::FromErrno("block signals", errno);
  }
  signal(SIGPIPE, SIG_IGN);
  out = UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (out.get() < 0) return SimStatus::FromErrno("signalfd", errno);
  return SimStatus::Ok();
}

// True when at least one signal was waiting.
bool TakeSignals(int fd) {
  bool any = false;
  signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  return any;
}

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

class Simulator final {
 public:
  Simulator(const Options& options, PseudoTerminal& pty, int signals, Source& source)
      : options_(options), pty_(pty), signals_(signals), source_(source) {}

  // Runs until the end; the status says whether the pseudo-terminal failed.
  SimStatus Run();

 private:
  enum class Phase { kSending, kIdle, kLingering, kDone };

  SimStatus Step();
  void Produce(Clock::time_point now);
  SimStatus Flush();
  void StartLingering(Clock::time_point now);
  SimStatus CheckLinger(Clock::time_point now);
  int Timeout(Clock::time_point now) const;
  void ReportEnd() const;
  std::string Speed(Clock::time_point now) const;

  const Options& options_;
  PseudoTerminal& pty_;
  const int signals_;
  Source& source_;

  Phase phase_ = Phase::kSending;
  Clock::time_point start_ = Clock::now();
  Clock::time_point next_due_ = start_;
  std::optional<Clock::time_point> end_at_;

  std::string pending_;  // the piece under way
  std::size_t pending_done_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t received_ = 0;
  std::optional<Clock::time_point> first_write_;  // a burst's speed counts from here

  // Lingering: when something last moved, and the queue as last seen.
  Clock::time_point last_progress_;
  Clock::time_point next_look_;
  int last_unread_ = -1;
  bool seen_empty_once_ = false;
  int unread_at_close_ = 0;
};

SimStatus Simulator::Run() {
  if (options_.duration) {
    end_at_ = start_ + std::chrono::duration_cast<Clock::duration>(Seconds(*options_.duration));
  }
  while (phase_ != Phase::kDone) {
    if (SimStatus s = Step(); !s.ok()) {
      ReportEnd();
      return s;
    }
  }
  ReportEnd();
  return SimStatus::Ok();
}

SimStatus Simulator::Step() {
  const bool has_bytes = pending_done_ < pending_.size();
  pollfd fds[2] = {
      {pty_.master(), static_cast<short>(POLLIN | (has_bytes ? POLLOUT : 0)), 0},
      {signals_, POLLIN, 0},
  };
  const int ready = poll(fds, 2, Timeout(Clock::now()));
  if (ready < 0 && errno != EINTR) return SimStatus::FromErrno("poll", errno);
  const Clock::time_point now = Clock::now();

  if (ready > 0 && (fds[1].revents & POLLIN) && TakeSignals(signals_)) {
    if (phase_ == Phase::kLingering) {
      phase_ = Phase::kDone;
      return SimStatus::Ok();
    }
    StartLingering(now);
  }
  if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
    // We hold the device ourselves, so the master cannot be hung up.
    return SimStatus::Error("the pseudo-terminal " + pty_.device() + " failed");
  }
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    if (SimStatus s = pty_.DiscardInput(received_); !s.ok()) return s;
  }
  if (end_at_ && now >= *end_at_ && phase_ != Phase::kLingering) StartLingering(now);

  Produce(now);
  if (SimStatus s = Flush(); !s.ok()) return s;
  if (phase_ == Phase::kLingering) return CheckLinger(now);
  return SimStatus::Ok();
}

// Takes the next piece from the source when it is due and the last one is
// out. The schedule may fall behind by up to kCatchUp and make that up,
// which keeps high rates exact although poll() waits in whole milliseconds;
// beyond that the schedule moves on, so a reader that stalled for a minute
// gets no minute's worth of lines in a rush.
void Simulator::Produce(Clock::time_point now) {
  if (phase_ != Phase::kSending || pending_done_ < pending_.size() || now < next_due_) return;
  pending_.clear();
  pending_done_ = 0;
  if (!source_.Next(pending_)) {
    Say("done, wrote " + Bytes(written_) + Speed(now));
    phase_ = Phase::kIdle;
    if (options_.exit_after) StartLingering(now);
    return;
  }
  const auto pace = std::chrono::duration_cast<Clock::duration>(source_.Pace(pending_.size()));
  next_due_ = std::max(next_due_ + pace, now - kCatchUp);
}

// Writes what the master takes now; the rest waits for POLLOUT.
SimStatus Simulator::Flush() {
  while (pending_done_ < pending_.size()) {
    std::size_t n = 0;
    const SimStatus s =
        pty_.Write(pending_.data() + pending_done_, pending_.size() - pending_done_, n);
    if (!s.ok()) return s;
    if (n == 0) break;
    last_progress_ = Clock::now();
    if (!first_write_) first_write_ = last_progress_;
    pending_done_ += n;
    written_ += n;
  }
  return SimStatus::Ok();
}

void Simulator::StartLingering(Clock::time_point now) {
  phase_ = Phase::kLingering;
  last_progress_ = now;
  next_look_ = now;
  last_unread_ = -1;
  seen_empty_once_ = false;
}

SimStatus Simulator::CheckLinger(Clock::time_point now) {
  if (now < next_look_) return SimStatus::Ok();
  next_look_ = now + kLingerStep;
  int unread = 0;
  if (SimStatus s = pty_.Unread(unread); !s.ok()) return s;
  unread_at_close_ = unread;
  const bool piece_out = pending_done_ >= pending_.size();
  if (unread == 0 && piece_out) {
    if (seen_empty_once_) phase_ = Phase::kDone;
    seen_empty_once_ = true;
    return SimStatus::Ok();
  }
  seen_empty_once_ = false;
  if (last_unread_ < 0 || unread < last_unread_) last_progress_ = now;
  last_unread_ = unread;
  if (now - last_progress_ >= Seconds(options_.linger)) phase_ = Phase::kDone;
  return SimStatus::Ok();
}

int Simulator::Timeout(Clock::time_point now) const {
  int ms = -1;
  auto earliest = [&ms](int candidate) { ms = ms < 0 ? candidate : std::min(ms, candidate); };
  if (phase_ == Phase::kLingering) {
    earliest(MillisUntil(next_look_, now));
    return ms;  // lingering is bounded by itself; --duration no longer matters
  }
  if (phase_ == Phase::kSending && pending_done_ >= pending_.size()) {
    earliest(MillisUntil(next_due_, now));
  }
  if (end_at_) earliest(MillisUntil(*end_at_, now));
  return ms;
}

void Simulator::ReportEnd() const {
  std::string text = "wrote " + Bytes(written_);
  if (unread_at_close_ > 0) {
    text += ", of which at least " + Bytes(static_cast<std::uint64_t>(unread_at_close_)) +
            " were never read";
  }
  if (received_ > 0) text += "; received " + Bytes(received_) + " from the reader";
  Say(text);
}

// For a burst: how fast the reader took it, from the first byte written (not
// from our start, which may be long before a reader came).
std::string Simulator::Speed(Clock::time_point now) const {
  if (options_.mode != Mode::kBurst || !first_write_) return "";
  const double seconds = Seconds(now - *first_write_).count();
  if (seconds <= 0) return "";
  char text[64];
  std::snprintf(text, sizeof text, " in %.3f s (%.1f MiB/s)", seconds,
                static_cast<double>(written_) / seconds / (1024.0 * 1024.0));
  return text;
}

// --dump: the run's bytes to stdout, as they would be sent, without pacing.
int Dump(Source& source) {
  std::string piece;
  std::uint64_t written = 0;
  while (true) {
    piece.clear();
    if (!source.Next(piece)) break;
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = write(STDOUT_FILENO, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Say(SimStatus::FromErrno("write to standard output", errno).message());
        return 1;
      }
      done += static_cast<std::size_t>(n);
    }
    written += piece.size();
  }
  Say("wrote " + Bytes(written));
  return 0;
}

int RunSimulator(const Options& options) {
  UniqueFd signals;
  PseudoTerminal pty;
  DeviceLink link;
  SimStatus s = OpenSignals(signals);
  if (s.ok()) s = PseudoTerminal::Open(pty);
  if (s.ok()) s = DeviceLink::Create(options.link, pty.device(), link);
  if (!s.ok()) {
    Say(s.message());
    return 1;
  }
  std::printf("%s -> %s\n", link.path().c_str(), pty.device().c_str());
  std::fflush(stdout);

  auto source = MakeSource(options);
  Simulator simulator(options, pty, signals.get(), *source);
  s = simulator.Run();
  // The link first: whoever follows it from now on should find nothing
  // rather than a device that is about to hang up.
  link.Remove();
  pty.Close();
  if (!s.ok()) {
    Say(s.message());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace portlark::sim

int main(int argc, char** argv) {
  using namespace portlark::sim;
  Options options;
  if (SimStatus s = ParseOptions(argc, argv, options); !s.ok()) {
    std::fprintf(stderr, "portlark-sim: %s\n", s.message().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(HelpText(), stdout);
    return 0;
  }
  if (options.dump) {
    auto source = MakeSource(options);
    return Dump(*source);
  }
  return RunSimulator(options);
}
