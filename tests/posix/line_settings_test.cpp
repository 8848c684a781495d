// The exact termios structure the port writes. A pseudo-terminal forces CS8
// and clears PARENB, so word size and parity can only be checked here.
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "posix/termios_port.h"

namespace portlark {
namespace {

// What a device might hold before we configure it: every flag we care about
// in the wrong position, so that each must be set or cleared on purpose.
struct termios DirtyBase() {
  // The whole structure is zeroed so that padding and unnamed c_cc slots match between two calls;
  // the refusal test compares bytes with memcmp.
  struct termios t;
  std::memset(&t, 0, sizeof t);
  t.c_iflag = IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | ICRNL | IUCLC;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CRTSCTS | PARENB | PARODD | CMSPAR | CSTOPB | CS7 | HUPCL;
  t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  t.c_cc[VSTART] = 1;
  t.c_cc[VSTOP] = 2;
  t.c_cc[VMIN] = 5;
  t.c_cc[VTIME] = 7;
  // A known speed that a custom rate must leave in place.
  cfsetspeed(&t, B9600);
  return t;
}

// The device is never opened; only the structure is written. 19200 is a standard rate.
PortSettings Settings(int data_bits, Parity parity, StopBits stop, bool xon) {
  PortSettings s;
  s.device = "/nonexistent";
  s.baud_rate = 19200;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop;
  s.xon_xoff = xon;
  return s;
}

struct FrameCase {
  int data_bits;
  Parity parity;
  StopBits stop;
  bool xon;
  tcflag_t csize;
  tcflag_t parity_bits;  // of PARENB | PARODD | CMSPAR
  bool cstopb;
};

// Parity maps to odd PARENB|PARODD, even PARENB, mark all three bits and space PARENB|CMSPAR. The
// 1.5 stop bits with 5 data bits sets CSTOPB.
TEST(LineSettings, EveryFlagSetOrClearedWhateverTheDeviceHeld) {
  const FrameCase cases[] = {
      {5, Parity::kNone, StopBits::kOne, false, CS5, 0, false},
      {6, Parity::kOdd, StopBits::kOne, false, CS6, PARENB | PARODD, false},
      {7, Parity::kEven, StopBits::kTwo, true, CS7, PARENB, true},
      {8, Parity::kMark, StopBits::kOne, false, CS8, PARENB | PARODD | CMSPAR, false},
      {8, Parity::kSpace, StopBits::kTwo, true, CS8, PARENB | CMSPAR, true},
      {5, Parity::kEven, StopBits::kOneAndHalf, false, CS5, PARENB, true},
      {8, Parity::kNone, StopBits::kOne, true, CS8, 0, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_bits << " bits, parity " << int(c.parity) << ", stop "
                                    << int(c.stop) << ", xon " << c.xon);
    struct termios t = DirtyBase();
    ASSERT_TRUE(ApplyLineSettings(Settings(c.data_bits, c.parity, c.stop, c.xon), &t).ok());

    EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    // Receiver on, modem lines ignored and hardware flow off in every case.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);

    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ(t.c_iflag & (IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | ICRNL | IUCLC), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);

    // 17 and 19 are the ASCII XON and XOFF characters. VMIN and VTIME at 0 make a read return at
    // once with whatever is there.
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// Each refusal gives EINVAL and leaves every byte of the structure as it was.
TEST(LineSettings, RefusedCombinationsLeaveTheStructureAlone) {
  struct Refused {
    const char* what;
    PortSettings settings;
  } cases[] = {
      {"4 data bits", Settings(4, Parity::kNone, StopBits::kOne, false)},
      {"9 data bits", Settings(9, Parity::kNone, StopBits::kOne, false)},
      {"1.5 stop with 8 bits", Settings(8, Parity::kNone, StopBits::kOneAndHalf, false)},
      {"1.5 stop with 6 bits", Settings(6, Parity::kNone, StopBits::kOneAndHalf, false)},
      {"rate 0", Settings(8, Parity::kNone, StopBits::kOne, false)},
      {"rate -9600", Settings(8, Parity::kNone, StopBits::kOne, false)},
  };
  // The rate is set after construction because Settings always writes 19200.
  cases[4].settings.baud_rate = 0;
  cases[5].settings.baud_rate = -9600;
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const struct termios before = DirtyBase();
    struct termios t = before;
    const Status st = ApplyLineSettings(c.settings, &t);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.code(), EINVAL);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  }
}

// Standard rates go into the termios speed; for any other rate NeedsCustomRate is true and the
// base's B9600 stays.
TEST(LineSettings, StandardRatesGoIntoTermiosOthersAreLeftForTermios2) {
  struct {
    int rate;
    speed_t code;  // B0: a custom rate, the base's B9600 stays
  } cases[] = {
      {115200, B115200}, {50, B50}, {4000000, B4000000}, {38400, B38400}, {123457, B0},
      {250, B0},         {15, B0},  // 15 is B38400's code, not a rate glibc knows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    struct termios t = DirtyBase();
    PortSettings s = Settings(8, Parity::kNone, StopBits::kOne, false);
    s.baud_rate = c.rate;
    ASSERT_TRUE(ApplyLineSettings(s, &t).ok());
    EXPECT_EQ(NeedsCustomRate(c.rate), c.code == B0);
    const speed_t expected = c.code == B0 ? B9600 : c.code;
    EXPECT_EQ(cfgetospeed(&t), expected);
    EXPECT_EQ(cfgetispeed(&t), expected);
  }
}

}  // namespace
}  // namespace portlark
