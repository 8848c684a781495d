/*
 * Checks IniFile::Parse and IniFile::Find by parsing small texts and looking up section and key
 * names. A table of small files pins down one lookup each, of "General"/"Key": trimming, comments,
 * quotes, line ends and which occurrence wins. Further tests cover the 2047-byte cut, lookups
 * across sections, Scope filtering and the reporting of unknown keys. The rest cover moves, 100000
 * keys and megabytes of random bytes.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace portlark {
namespace {

using std::string_literals::operator""s;

// Copies the found view into a string, so an absent key reads as nullopt and stays distinct from a
// present empty value.
std::optional<std::string> Get(const IniFile& ini, std::string_view section, std::string_view key) {
  const auto v = ini.Find(section, key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Each case is one small file and the value "General"/"Key" must have in it
// (nullopt: absent).
struct IniCase {
  // Label printed by PrintTo and attached to each failure message.
  const char* what;
  std::string text;
  std::optional<std::string> want;
};

// Lets gtest print only the label, not the texts, which hold NUL, CR and bytes beyond ASCII.
void PrintTo(const IniCase& c, std::ostream* os) {
  *os << c.what;
}

class IniFinePointsTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFinePointsTest, ValueOfKey) {
  const IniCase& c = GetParam();
  // Parse with no Scope keeps every section and every key.
  const IniFile ini = IniFile::Parse(c.text);
  EXPECT_EQ(Get(ini, "General", "Key"), c.want) << c.what;
}

// Texts holding a NUL use the s suffix, because building from a plain char pointer would stop at
// the NUL and drop the rest of the case.
const std::vector<IniCase> kFinePoints = {

    IniCase{"plain", "[General]\nKey=value\n", "value"},
    IniCase{"names in any case", "[gEnErAl]\nkEY=v\n", "v"},
    IniCase{"blanks around name and value", "[General]\n \t Key \t= \t a b \t\n", "a b"},
    IniCase{"blanks inside the brackets", "[ General\t]\nKey=v\n", "v"},
    IniCase{"indented section", "  [General]\nKey=v\n", "v"},
    IniCase{"empty value is present", "[General]\nKey=\n", ""},
    IniCase{"blank value is present and empty", "[General]\nKey=  \t \n", ""},
    IniCase{"first = splits", "[General]\nKey=a=b\n", "a=b"},
    IniCase{"inline ; is part of the value", "[General]\nKey=7 ; note\n", "7 ; note"},
    IniCase{"CR LF", "[General]\r\nKey=v\r\nOther=w\r\n", "v"},
    IniCase{"last line without LF", "[General]\nKey=v", "v"},
    IniCase{"last line CR without LF", "[General]\nKey=v\r", "v"},
    IniCase{"lone CR is not a line end", "[General]\nKey=a\rb\n", "a\rb"},
    IniCase{"BOM at the start", "\xEF\xBB\xBF[General]\nKey=v\n", "v"},
    IniCase{"BOM later is data", "[Other]\n\xEF\xBB\xBF[General]\nKey=v\n", std::nullopt},
    IniCase{"; comment", "[General]\n;Key=1\nKey=2\n", "2"},
    IniCase{"# comment", "[General]\n  #Key=1\nKey=2\n", "2"},
    IniCase{"first occurrence wins", "[General]\nKey=1\nKEY=2\n", "1"},
    IniCase{"a later [General] continues", "[General]\nA=1\n[Other]\nKey=x\n[general]\nKey=2\n",
            "2"},
    IniCase{"first wins across sections", "[General]\nKey=1\n[Other]\n[General]\nKey=2\n", "1"},
    IniCase{"before any section", "Key=1\n[General]\n", std::nullopt},
    IniCase{"under another section", "[Other]\nKey=1\n", std::nullopt},
    IniCase{"[ without ]", "[Other]\n[General\nKey=1\n", std::nullopt},
    IniCase{"line without =", "[General]\nKey\nKey=v\n", "v"},
    IniCase{"empty key name", "[General]\n=x\n  =y\nKey=v\n", "v"},
    IniCase{"line with NUL", "[General]\nKey=a\0b\nKey=c\n"s, "c"},
    IniCase{"section line with NUL", "[General]\n[Oth\0er]\nKey=v\n"s, "v"},
    IniCase{"bytes kept as they are", "[General]\nKey=\xE9\xFF\x01\n", "\xE9\xFF\x01"},
    IniCase{"double quotes", "[General]\nKey=  \"  a b  \"  \n", "  a b  "},
    IniCase{"single quotes", "[General]\nKey='x'\n", "x"},
    IniCase{"only one pair removed", "[General]\nKey=\"\"x\"\"\n", "\"x\""},
    IniCase{"quotes inside kept", "[General]\nKey=\"a\"b\"\n", "a\"b"},
    IniCase{"empty quotes", "[General]\nKey=\"\"\n", ""},
    IniCase{"mismatched quotes kept", "[General]\nKey=\"x'\n", "\"x'"},
    IniCase{"one quote alone kept", "[General]\nKey=\"\n", "\""},
    IniCase{"quote not at the end kept", "[General]\nKey=\"a\" b\n", "\"a\" b"}};

INSTANTIATE_TEST_SUITE_P(IniRules, IniFinePointsTest, ::testing::ValuesIn(kFinePoints));

// A is cut to 2047 bytes; B shows its quotes removed before the cut; C shows its trailing blanks
// trimmed, so exactly 2047 bytes remain.
TEST(IniFileTest, LongValueIsCutTo2047Bytes) {
  const std::string long_value(3000, 'v');
  const IniFile ini = IniFile::Parse("[General]\nA=" + long_value + "\nB=\"" + long_value +
                                     "\"\nC=" + std::string(2047, 'c') + "   \n");
  EXPECT_EQ(Get(ini, "General", "A"), std::string(2047, 'v'));
  EXPECT_EQ(Get(ini, "General", "B"), std::string(2047, 'v'));  // quotes go first
  EXPECT_EQ(Get(ini, "General", "C"), std::string(2047, 'c'));

  // Around the cut: blanks and a CR after the closing quote, a quote that
  // does not match, and a CR that is data because more follows it.
  const std::string x2046(2046, 'x'), x2047(2047, 'x'), blanks(5000, ' ');
  // Traces: a quote, 2047 x, a quote, blanks and CR lose the CR and blanks, then the quote pair,
  // leaving 2047 x. A double quote closed by a single quote is no pair, so the opening quote plus
  // 2046 x fill the 2047 bytes. With blanks after the CR, the CR is data, the value ends in a
  // quote and a CR, no pair is removed, and the cut leaves a quote plus 2046 x.
  const std::pair<std::string, std::string> cases[] = {
      {"\"" + x2047 + "\"" + blanks + "\r", x2047},
      {"'" + x2046 + "'\t \r", x2046},
      {"\"" + x2047 + "x\"", x2047},
      {"\"" + x2047 + "'", "\"" + x2046},
      {"\"" + x2046 + "\"\r  ", "\"" + x2046},
      {blanks + "\t\"" + x2047 + "\"", x2047},
  };
  for (const auto& [value, want] : cases) {
    // Because the first occurrence wins, reading want rather than "later" shows the long line was
    // still taken as Key.
    const IniFile cut = IniFile::Parse("[General]\nKey=" + value + "\nKey=later\n");
    EXPECT_EQ(Get(cut, "General", "Key"), want) << value.substr(0, 8) << "...";
  }
}

TEST(IniFileTest, SectionsAreSeparateAndMissingOnesMiss) {
  // size counts entries across all sections: A and B under Port, A under General, so 3.
  const IniFile ini = IniFile::Parse("[General]\nA=1\n[Port]\nA=2\nB=3\n");
  EXPECT_EQ(Get(ini, "General", "A"), "1");
  // Section and key names match in any case.
  EXPECT_EQ(Get(ini, "port", "a"), "2");
  EXPECT_EQ(Get(ini, "General", "B"), std::nullopt);
  EXPECT_EQ(Get(ini, "Nowhere", "A"), std::nullopt);
  EXPECT_EQ(ini.size(), 3u);
  EXPECT_EQ(Get(IniFile(), "General", "A"), std::nullopt);
}

TEST(IniFileTest, ScopeKeepsOnlyTheNamedSectionAndKeys) {
  const std::string text =
      "[general]\nA=1\nb=2\nC=3\n[Port]\nA=4\n[GENERAL]\nB=5\nD=6\n[Other]\nd=7\n";
  // An empty keys list keeps every key of the named section. Both spellings of it merge into A, b,
  // C and D, which makes 4, while Port and Other are dropped.
  const IniFile section = IniFile::Parse(text, {.section = "General", .keys = {}});
  EXPECT_EQ(Get(section, "General", "a"), "1");
  EXPECT_EQ(Get(section, "General", "B"), "2");  // first wins across the two
  EXPECT_EQ(Get(section, "General", "D"), "6");
  EXPECT_EQ(Get(section, "Port", "A"), std::nullopt);
  EXPECT_EQ(section.size(), 4u);

  // The keys list filters by name in any case. Z is absent, so only b and D are kept.
  const IniFile keys = IniFile::Parse(text, {.section = "General", .keys = {"b", "D", "Z"}});
  EXPECT_EQ(Get(keys, "General", "A"), std::nullopt);
  EXPECT_EQ(Get(keys, "General", "B"), "2");
  EXPECT_EQ(Get(keys, "General", "d"), "6");
  EXPECT_EQ(keys.size(), 2u);
}

TEST(IniFileTest, UnknownKeysOfTheKeptSectionAreNamedOnceAndCountedPerLine) {
  // The s suffix keeps the NUL inside "Bad\0Key", so that line reaches the parser whole.
  const std::string text =
      "[General]\nCOMSpeeed=9600\nVisible=1\ncomspeeed=1\n  Colour = red\n;Commented=1\n"
      "NoEquals\n=empty\nBad\0Key=1\n[Other]\nElsewhere=1\n[general]\nLate=1\n"s +
      std::string(100, 'K') + "=1\n";
  // Counted are COMSpeeed, comspeeed, Colour, Late and the 100-K name, which makes 5. comspeeed
  // repeats a name in another case, so only 4 are named, and the long one is cut to 64 bytes.
  // Comments, lines without =, empty names, the NUL line and keys under Other count for nothing.
  const IniFile ini = IniFile::Parse(text, {.section = "General", .keys = {"Visible", "Speed"}});
  // As written, the first spelling of each; at most 64 bytes of a name.
  EXPECT_EQ(ini.unknown_keys(),
            (std::vector<std::string>{"COMSpeeed", "Colour", "Late", std::string(64, 'K')}));
  EXPECT_EQ(ini.unknown_key_count(), 5u);
  EXPECT_EQ(Get(ini, "General", "Visible"), "1");
  // Keys outside the list are only reported, never kept as values.
  EXPECT_EQ(Get(ini, "General", "Colour"), std::nullopt);

  // Without a list of keys every key is wanted, so none is unknown.
  for (const IniFile::Scope& scope :
       {IniFile::Scope{}, IniFile::Scope{.section = "General", .keys = {}}}) {
    // A default Scope names no section and no keys, so nothing is filtered.
    const IniFile all = IniFile::Parse(text, scope);
    EXPECT_TRUE(all.unknown_keys().empty());
    EXPECT_EQ(all.unknown_key_count(), 0u);
  }
}

TEST(IniFileTest, UnknownKeysBeyondTheFirstSixteenAreOnlyCounted) {
  std::string text = "[General]\n";
  // Each pass adds one new name and repeats EXTRA0. That makes 40 counted lines but only 20
  // distinct names, of which the first 16 are kept.
  for (int i = 0; i < 20; ++i) text += "Extra" + std::to_string(i) + "=1\nEXTRA0=2\n";
  const IniFile ini = IniFile::Parse(text, {.section = "General", .keys = {"Visible"}});
  ASSERT_EQ(ini.unknown_keys().size(), IniFile::kMaxUnknownKeysKept);
  EXPECT_EQ(ini.unknown_keys().front(), "Extra0");
  EXPECT_EQ(ini.unknown_keys().back(), "Extra15");
  EXPECT_EQ(ini.unknown_key_count(), 40u);
}

TEST(IniFileTest, ValuesSurviveAMoveOfTheObject) {
  // Short texts sit inside a std::string itself; the views must not point there.
  IniFile a = IniFile::Parse("[g]\nk=v\n");
  // Exercises both move construction and move assignment.
  IniFile b = std::move(a);
  IniFile c;
  c = std::move(b);
  EXPECT_EQ(Get(c, "G", "K"), "v");
}

TEST(IniFileTest, ManyKeysAreAllFound) {
  std::string text = "[General]\n";
  for (int i = 0; i < 100000; ++i)
    text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ini.size(), 100000u);
  EXPECT_EQ(Get(ini, "general", "key0"), "0");
  EXPECT_EQ(Get(ini, "General", "KEY99999"), "99999");
}

TEST(IniFileTest, BinaryGarbageNeverBreaksTheKeysAfterIt) {
  // A fixed seed makes the garbage the same on every run.
  std::mt19937 rng(20240601);
  // 4 << 20 is 4 MiB of random bytes.
  std::string garbage(4 << 20, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  // Garbage around the real section: before it, and as a section of its own after.
  const std::string text =
      garbage + "\n[General]\nVisible=5\n[" + garbage.substr(0, 1000) + "]\n" + garbage;
  const IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(Get(ini, "General", "Visible"), "5");
}

}  // namespace
}  // namespace portlark
