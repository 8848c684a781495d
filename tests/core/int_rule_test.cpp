/*
 * Checks ParseInteger against tables of texts and the int32 each must give, or rejection. Decimals
 * take one optional sign and any number of leading zeros, and a value outside int32 is rejected,
 * not clipped. Hex takes a $, 0x or x prefix without a sign and reads up to eight significant
 * digits as a 32-bit pattern. Only leading spaces are skipped, and anything trailing rejects the
 * text.
 */
#include "core/int_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace portlark {
namespace {

struct IntCase {
  std::string text;
  // nullopt means the text is rejected.
  std::optional<int32_t> want;
};

// Spells out tab and NUL, so a failing case shows which blank or byte it holds.
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << '"';
  for (char ch : c.text) {
    if (ch == '\t') {
      *os << "\\t";
    } else if (ch == '\0') {
      *os << "\\0";
    } else {
      *os << ch;
    }
  }
  *os << '"';
}

class IntRuleTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntRuleTest, ReadsOrRejects) {
  const IntCase& c = GetParam();
  EXPECT_EQ(ParseInteger(c.text), c.want) << "text: \"" << c.text << "\"";
}

// Shorter name for nullopt in the case tables.
constexpr std::nullopt_t kRejected = std::nullopt;

// "-0" gives 0, and a 23-digit text of zeros ending in 42 still gives 42, since leading zeros are
// not limited.
INSTANTIATE_TEST_SUITE_P(
    IntDecimal, IntRuleTest,
    ::testing::Values(IntCase{"19200", 19200}, IntCase{"0", 0}, IntCase{"007", 7}, IntCase{"+7", 7},
                      IntCase{"-1", -1}, IntCase{"-0", 0}, IntCase{"2147483647", 2147483647},
                      IntCase{"-2147483648", INT32_MIN},
                      IntCase{"2147483648", kRejected},   // one past the top: not clipped
                      IntCase{"-2147483649", kRejected},  // one past the bottom
                      IntCase{"99999999999999999999999", kRejected},
                      IntCase{"00000000000000000000042", 42}, IntCase{"7.0", kRejected},
                      IntCase{"115k", kRejected}, IntCase{"9600 baud", kRejected},
                      IntCase{"1e3", kRejected}, IntCase{"+", kRejected}, IntCase{"-", kRejected},
                      IntCase{"+-1", kRejected}, IntCase{"--1", kRejected},
                      IntCase{"1-", kRejected}, IntCase{"- 1", kRejected}));

// Hex is a bit pattern: $FFFFFFFF gives -1 and $80000000 gives INT32_MIN. $100000000 has nine
// significant digits and is rejected, while zeros before them are free.
INSTANTIATE_TEST_SUITE_P(
    IntHex, IntRuleTest,
    ::testing::Values(
        IntCase{"$E100", 57600}, IntCase{"0xE100", 57600}, IntCase{"0x1C200", 115200},
        IntCase{"x1c200", 115200}, IntCase{"X1C200", 115200}, IntCase{"0XabCD", 0xABCD},
        IntCase{"$0", 0}, IntCase{"$FFFFFFFF", -1}, IntCase{"$80000000", INT32_MIN},
        IntCase{"$7FFFFFFF", INT32_MAX}, IntCase{"$000000001", 1},  // leading zeros don't count
        IntCase{"0x00000000FFFFFFFF", -1},                          // neither after 0x
        IntCase{"$100000000", kRejected},                           // nine significant digits
        IntCase{"$123456789", kRejected}, IntCase{"$", kRejected}, IntCase{"x", kRejected},
        IntCase{"0x", kRejected}, IntCase{"-$10", kRejected}, IntCase{"+$10", kRejected},
        IntCase{"$-10", kRejected}, IntCase{"0x-1", kRejected}, IntCase{"-0x10", kRejected},
        IntCase{"$1G", kRejected}, IntCase{"$$1", kRejected}, IntCase{"0x0x1", kRejected},
        IntCase{"$ 1", kRejected}, IntCase{"00x1", kRejected}));

// The NUL cases build their strings with an explicit length of 3, so the NUL and what follows it
// reach ParseInteger.
INSTANTIATE_TEST_SUITE_P(IntBlanks, IntRuleTest,
                         ::testing::Values(IntCase{"", kRejected}, IntCase{"   ", kRejected},
                                           IntCase{"  42", 42}, IntCase{"  -42", -42},
                                           IntCase{"  $10", 16},
                                           IntCase{"\t42", kRejected},  // only spaces are skipped
                                           IntCase{" \t42", kRejected}, IntCase{"42 ", kRejected},
                                           IntCase{"42\t", kRejected},
                                           IntCase{std::string("4\0"
                                                               "2",
                                                               3),
                                                   kRejected},
                                           IntCase{std::string("42\0", 3), kRejected}));

}  // namespace
}  // namespace portlark
