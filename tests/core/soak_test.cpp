// Weeks of unattended running, compressed: ten million arrivals with the
// timers, midnights, clocks set back, pauses, hang-ups, rotated logs and
// faults of a long run, through the fake port and clock, checked against the
// reference model all the way (arrival_model.h): every capture log holds
// exactly the chunks received while it was open, with correct headers, under
// its dated name; every line reaches the listener and the line log, the
// newest the label and the last-line file.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "arrival_model.h"
#include "core/line_splitter.h"

namespace portlark::testing {
namespace {

// Under AddressSanitizer every arrival costs several times as much, so a
// sanitizer build runs a tenth of the arrivals: enough to cover every path,
// and CI stays within its time. GCC says so with __SANITIZE_ADDRESS__, clang
// with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kTotalArrivals = 1'000'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int64_t kTotalArrivals = 1'000'000;
#else
constexpr int64_t kTotalArrivals = 10'000'000;
#endif
#else
constexpr int64_t kTotalArrivals = 10'000'000;
#endif

// splitmix64: fast, and the same sequence on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// What an instrument sends: readings ending in the delimiter, now and then a
// control byte or a burst of binary noise. Arrivals are slices of it.
std::string Stream(const std::string& delimiter, Random& rng) {
  std::string s;
  while (s.size() < (1u << 20)) {
    s += "ST,GS,+" + std::to_string(rng.Below(100000)) + ".";
    s += std::to_string(rng.Below(100)) + " kg";
    if (rng.Below(20) == 0) s += static_cast<char>(rng.Below(32));
    if (rng.Below(200) == 0) {
      for (int i = 0; i < 40; ++i) s += static_cast<char>(rng.Below(256));
    }
    s += delimiter.empty() ? "\r\n" : delimiter;
  }
  return s;
}

struct SoakCase {
  const char* name;
  ArrivalSettings settings;
  int utc_offset_minutes;
};

void PrintTo(const SoakCase& c, std::ostream* os) {
  *os << c.name;
}

class SoakTest : public ::testing::TestWithParam<SoakCase> {};

TEST_P(SoakTest, EveryByteAndLineReachesTheRightFileThroughWeeksOfEvents) {
  const ArrivalSettings& settings = GetParam().settings;
  const int64_t arrivals = kTotalArrivals / 4;
  Random rng(0x5EED + settings.stamp_interval);
  const std::string stream = Stream(settings.delimiter, rng);
  ArrivalRig rig(settings, LocalTime{2021, 2, 26, 9, 30, 0, 0, GetParam().utc_offset_minutes});
  auto slice = [&](size_t most) {
    const size_t at = static_cast<size_t>(rng.Below(static_cast<int64_t>(stream.size() - most)));
    return std::string_view(stream).substr(at, 1 + static_cast<size_t>(rng.Below(most)));
  };

  // At most one fault at a time, for a bounded number of steps.
  enum Fault { kNone, kPaused, kUnplugged, kDiskFull, kReadError, kLastLineFails, kLogFolderGone };
  Fault fault = kNone;
  int64_t fault_steps = 0;
  bool paused_while_full = false;
  int64_t midnights = 0, faults = 0, set_backs = 0, rotations = 0, floods = 0;

  for (int64_t step = 0; rig.stats.arrivals < arrivals && rig.ok(); ++step) {
    const int64_t u = rng.Below(1'000'000);
    if (u < 700'000) {
      rig.Arrive(slice(48));
    } else if (u < 720'000) {
      rig.Feed(slice(16));
    } else if (u < 985'000) {
      rig.Wait(1 + rng.Below(300));
    } else if (u < 990'000) {
      rig.Advance(rng.Below(500));  // a busy loop: the timers run late
      rig.Timers();
    } else if (u < 999'900) {
      rig.Wait(rng.Below(600'000));
    } else if (u < 999'910) {
      rig.JumpToBeforeMidnight(1 + rng.Below(3000));
      ++midnights;
    } else if (u < 999'912) {
      rig.Arrive(stream.substr(static_cast<size_t>(rng.Below(1000)), 40000));  // above the bound
    } else if (u < 999'918) {
      // An hour back, as at daylight saving's end; half the time just after
      // midnight, so that a dated log goes back to yesterday's file.
      if (rng.Below(2) == 0) {
        rig.JumpToBeforeMidnight(1 + rng.Below(3000));
        rig.Wait(3000 + rng.Below(60'000));
      }
      rig.SetClockBack(3'600'000);
      ++set_backs;
    } else if (u < 999'930) {
      const bool line_log = rng.Below(2) == 0;
      if (rng.Below(3) == 0) {
        rig.DeleteLog(line_log);
      } else {
        rig.RotateLog(line_log);
      }
      ++rotations;
    } else if (fault == kNone) {
      fault = static_cast<Fault>(1 + rng.Below(6));
      fault_steps = 1 + rng.Below(3000);
      ++faults;
      switch (fault) {
        case kPaused:
          rig.Pause();
          break;
        case kUnplugged:
          rig.SetPortFails(true);
          rig.HangUp();
          break;
        case kDiskFull:
          rig.SetDiskFull(true);
          // Now and then more than the logs may hold back: the oldest goes.
          if (rng.Below(8) == 0) {
            ++floods;
            for (int i = 0; i < 30; ++i) rig.Arrive(stream.substr(0, 40000));
          }
          // Rotated while bytes wait: they go to the new file.
          if (rng.Below(4) == 0) {
            rig.Arrive(slice(48));
            rig.RotateLog(rng.Below(2) == 0);
            ++rotations;
          }
          // The port lost, or paused, while bytes wait: they wait on, and
          // go first into the log when the port is back; a pause may last
          // past midnight.
          if (const int64_t r = rng.Below(8); r == 0) {
            rig.Arrive(slice(48));
            rig.HangUp();
          } else if (r == 1) {
            rig.Arrive(slice(48));
            rig.Pause();
            paused_while_full = true;
            if (rng.Below(2) == 0) {
              rig.JumpToBeforeMidnight(1 + rng.Below(3000));
              rig.Wait(5000);
              ++midnights;
            }
          }
          break;
        case kReadError:
          rig.SetReadError(true);
          break;
        case kLastLineFails:
          rig.SetLastLineFails(true);
          break;
        case kLogFolderGone:
          rig.SetLogOpenFails(true);
          rig.Pause();
          rig.Pause();
          break;
        case kNone:
          break;
      }
    }
    if (fault != kNone && --fault_steps == 0) {
      switch (fault) {
        case kPaused:
          rig.Pause();
          break;
        case kUnplugged:
          rig.SetPortFails(false);
          break;
        case kDiskFull:
          rig.SetDiskFull(false);
          if (paused_while_full) rig.Pause();
          paused_while_full = false;
          // Closed before the next tick's retry: the last write-out saves
          // what waited.
          if (rng.Below(4) == 0) {
            rig.Pause();
            rig.Pause();
          }
          break;
        case kReadError:
          rig.SetReadError(false);
          break;
        case kLastLineFails:
          rig.SetLastLineFails(false);
          break;
        case kLogFolderGone:
          rig.SetLogOpenFails(false);  // the tick's retry finds the folder back
          break;
        case kNone:
          break;
      }
      fault = kNone;
    }
    if (step % 65536 == 0) rig.Check(true);
  }
  if (rig.ok()) rig.Exit();
  ASSERT_TRUE(rig.ok()) << rig.failure();

  const ArrivalRig::Stats& s = rig.stats;
  RecordProperty("arrivals", std::to_string(s.arrivals));
  RecordProperty("logs_opened", std::to_string(s.logs_opened));
  EXPECT_GE(s.arrivals, arrivals);
  EXPECT_GT(midnights, arrivals / 250'000);
  EXPECT_GT(faults, arrivals / 50'000);
  EXPECT_GT(set_backs, 0);
  EXPECT_GT(rotations, 0);
  EXPECT_GT(s.largest_chunk, static_cast<int64_t>(LineSplitter::kBufferLimit));
  EXPECT_GT(s.logged, s.received / 2);  // most of it was written and checked
  if (model::IsDated(settings.log_file)) {
    EXPECT_GT(s.rollovers, midnights / 2);
  }
  if (settings.stamp_interval > 0) {
    EXPECT_GT(s.headers, arrivals / 1000);
  }
  if (settings.line_extractor) {
    EXPECT_GT(s.lines, s.arrivals / 100);
  }
  if (!settings.line_log.empty()) {
    EXPECT_GT(s.records, s.lines / 2);
  }
  std::printf(
      "%s: %lld arrivals, %lld bytes, %lld logged and checked, %lld headers, %lld lines, "
      "%lld line log records, %lld logs opened, %lld rollovers, %lld midnights, %lld clocks set "
      "back, %lld rotations, %lld faults (%lld floods), %lld bytes lost\n",
      GetParam().name, static_cast<long long>(s.arrivals), static_cast<long long>(s.received),
      static_cast<long long>(s.logged), static_cast<long long>(s.headers),
      static_cast<long long>(s.lines), static_cast<long long>(s.records),
      static_cast<long long>(s.logs_opened), static_cast<long long>(s.rollovers),
      static_cast<long long>(midnights), static_cast<long long>(set_backs),
      static_cast<long long>(rotations), static_cast<long long>(faults),
      static_cast<long long>(floods), static_cast<long long>(s.lost));
}

ArrivalSettings Case(int hex, int stamps, const char* log, bool lines, const char* delimiter,
                     int timeout, const char* output, const char* line_log,
                     Separators separators = {}) {
  ArrivalSettings s;
  s.hex_format = hex;
  s.stamp_interval = stamps;
  s.log_file = log;
  s.line_extractor = lines;
  s.delimiter = delimiter;
  s.line_timeout = timeout;
  s.output_file = output;
  s.line_log = line_log;
  s.separators = separators;
  return s;
}

ArrivalSettings Syncing(ArrivalSettings s, int32_t sync_interval) {
  s.sync_interval = sync_interval;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Soak, SoakTest,
    ::testing::Values(
        SoakCase{"RawDatedLines",
                 Case(0, 1000, "soak_%date.log", true, "\r\n", 300, "last.txt", "soak_%date.csv"),
                 60},
        SoakCase{"HexDatedHeaders",
                 Case(1, 250, "soak_%DATE.hex", true, "\r", 0, "last.txt", "", {'-', '.'}), 0},
        SoakCase{"RawPlain", Syncing(Case(0, 0, "soak.log", false, "\r", 0, "last.txt", ""), 250),
                 0},
        SoakCase{"OddHexValueDatedFolder",
                 Syncing(Case(2, 60000, "%date/soak.log", true, "\n", 1000, "", "lines.csv"), 0),
                 -210}),
    [](const ::testing::TestParamInfo<SoakCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portlark::testing
