#include "core/ini_file.h"

#include "child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace portlark {
namespace {

using std::string_literals::operator""s;

std::optional<std::string> Get(const IniFile& ini, std::string_view section, std::string_view key) {
  const auto v = ini.Find(section, key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Each case is one small file and the value "General"/"Key" must have in it
// (nullopt: absent).
struct IniCase {
  const char* what;
  std::string text;
  std::optional<std::string> want;
};

void PrintTo(const IniCase& c, std::ostream* os) {
  *os << c.what;
}

class IniFinePointsTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFinePointsTest, ValueOfKey) {
  const IniCase& c = GetParam();
  const IniFile ini = IniFile::Parse(c.text);
  EXPECT_EQ(Get(ini, "General", "Key"), c.want) << c.what;
}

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

TEST(IniFileTest, PiecesOfAnySizeParseLikeTheWhole) {
  std::vector<std::string> texts;
  for (const IniCase& c : kFinePoints) texts.push_back(c.text);
  texts.push_back("\xEF\xBB");  // the start of a mark, and no more
  texts.push_back("\xEF\xBB\xBF");
  texts.push_back("\xEF\xBB\xBF  [General]\r\n  Key = v \r\n\r\n\t\n[Other]\r\nKey=w\r");
  texts.push_back("[General]\nKeyy=1\nkeyy=2\nOdd\0=3\n Other = 4\r\n[X]\nY=5\n[general]\nZ=6\n"s);
  // The whole file, and a scope with keys: the unknown keys must agree too.
  const IniFile::Scope scopes[] = {{}, {.section = "General", .keys = {"Key", "A"}}};
  for (const IniFile::Scope& scope : scopes) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const IniFile whole = IniFile::Parse(text, scope);
      for (size_t piece = 1; piece <= 3; ++piece) {
        IniFile::Builder builder(scope);
        for (size_t i = 0; i < text.size(); i += piece)
          builder.Feed(std::string_view(text).substr(i, piece));
        EXPECT_TRUE(builder.Finish() == whole) << "pieces of " << piece;
      }
      for (size_t cut = 0; cut <= text.size(); ++cut) {
        IniFile::Builder builder(scope);
        builder.Feed(std::string_view(text).substr(0, cut));
        builder.Feed("");
        builder.Feed(std::string_view(text).substr(cut));
        EXPECT_TRUE(builder.Finish() == whole) << "cut at " << cut;
      }
    }
  }
}

TEST(IniFileTest, LongLinesInPiecesParseLikeTheWhole) {
  // Lines far longer than a piece, around the bytes a value keeps (an opening
  // quote and 2047 more), with every kind of ending.
  const std::string x(20000, 'x');
  const std::string x2047(2047, 'x');
  const std::string blanks(20000, ' ');
  const std::string lines[] = {
      "Key=" + x,
      "Key=\"" + x + "\"",
      "Key='" + x + "'  \t \r",
      "Key=\"" + x + "\"\r  ",  // a CR that is data ends the value
      "Key=\"" + x + "'",
      "Key=\"" + x2047 + "\"\r" + blanks,
      "Key=\"" + x2047 + "\"" + blanks + "\r",
      "Key=\"" + x2047 + "\"" + blanks,
      "Key=\"" + x2047 + "x\"" + blanks + "\"\r",
      "Key=\"" + x2047 + "\"\r" + blanks + "\r",
      "Key=\"" + std::string(2046, 'x') + "\"" + blanks + "\r",
      "Key=\"" + std::string(2048, 'x') + "\"" + blanks + "\r",
      "Key=" + blanks + "v",
      "Key=" + blanks + "\t\"" + x + "\"",
      "Key" + blanks + "=v",
      x + "=v",
      "Key=" + x + std::string(1, '\0') + "x",
      ";Key=" + x,
      "[" + x + "]",
      "[General]" + x,
      "[Other]" + x + std::string(1, '\0'),
      "[Other]" + x,
      "[" + blanks + "General" + blanks + "]" + x,
      // Keys nobody asked for: named only when the line is a key line to
      // the end (an "=" comes, no NUL byte does).
      "Zzz=" + x + std::string(1, '\0'),
      "Zzz" + std::string(1, '\0') + "=" + x,
      "Zz" + blanks + "q=v",
      "Zzzz" + blanks + "=v",
      "Zzzz" + blanks + "q" + blanks + "=v",
      std::string(64, 'z') + blanks + "=v",
      std::string(65, 'z') + blanks + "=v",
      x + blanks + "=v",
      x,
      "Zzzz" + blanks,
  };
  const IniFile::Scope scopes[] = {
      {}, {.section = "General", .keys = {}}, {.section = "General", .keys = {"Key", "A"}}};
  for (const std::string& line : lines) {
    for (const std::string& text :
         {"[General]\nA=1\n" + line + "\nKey=after\n", "[General]\n" + line, line + "\n" + line}) {
      for (const IniFile::Scope& scope : scopes) {
        const IniFile whole = IniFile::Parse(text, scope);
        for (size_t piece : {size_t{1}, size_t{1000}, size_t{4096}, size_t{65536}}) {
          IniFile::Builder builder(scope);
          for (size_t i = 0; i < text.size(); i += piece) {
            builder.Feed(std::string_view(text).substr(i, piece));
          }
          const IniFile pieces = builder.Finish();
          ASSERT_TRUE(pieces == whole) << "line of " << line.size() << " bytes starting "
                                       << line.substr(0, 12) << ", pieces of " << piece;
        }
      }
    }
  }
}

TEST(IniFileTest, LongValueIsCutTo2047Bytes) {
  const std::string long_value(3000, 'v');
  const IniFile ini = IniFile::Parse("[General]\nA=" + long_value + "\nB=\"" + long_value +
                                     "\"\nC=" + std::string(2047, 'c') + "   \n");
  EXPECT_EQ(Get(ini, "General", "A"), std::string(2047, 'v'));
  EXPECT_EQ(Get(ini, "General", "B"), std::string(2047, 'v'));  // quotes go first
  EXPECT_EQ(Get(ini, "General", "C"), std::string(2047, 'c'));
}

TEST(IniFileTest, SectionsAreSeparateAndMissingOnesMiss) {
  const IniFile ini = IniFile::Parse("[General]\nA=1\n[Port]\nA=2\nB=3\n");
  EXPECT_EQ(Get(ini, "General", "A"), "1");
  EXPECT_EQ(Get(ini, "port", "a"), "2");
  EXPECT_EQ(Get(ini, "General", "B"), std::nullopt);
  EXPECT_EQ(Get(ini, "Nowhere", "A"), std::nullopt);
  EXPECT_EQ(ini.size(), 3u);
  EXPECT_EQ(Get(IniFile(), "General", "A"), std::nullopt);
}

TEST(IniFileTest, ScopeKeepsOnlyTheNamedSectionAndKeys) {
  const std::string text =
      "[general]\nA=1\nb=2\nC=3\n[Port]\nA=4\n[GENERAL]\nB=5\nD=6\n[Other]\nd=7\n";
  const IniFile section = IniFile::Parse(text, {.section = "General", .keys = {}});
  EXPECT_EQ(Get(section, "General", "a"), "1");
  EXPECT_EQ(Get(section, "General", "B"), "2");  // first wins across the two
  EXPECT_EQ(Get(section, "General", "D"), "6");
  EXPECT_EQ(Get(section, "Port", "A"), std::nullopt);
  EXPECT_EQ(section.size(), 4u);

  const IniFile keys = IniFile::Parse(text, {.section = "General", .keys = {"b", "D", "Z"}});
  EXPECT_EQ(Get(keys, "General", "A"), std::nullopt);
  EXPECT_EQ(Get(keys, "General", "B"), "2");
  EXPECT_EQ(Get(keys, "General", "d"), "6");
  EXPECT_EQ(keys.size(), 2u);
}

TEST(IniFileTest, UnknownKeysOfTheKeptSectionAreNamedOnceAndCountedPerLine) {
  const std::string text =
      "[General]\nCOMSpeeed=9600\nVisible=1\ncomspeeed=1\n  Colour = red\n;Commented=1\n"
      "NoEquals\n=empty\nBad\0Key=1\n[Other]\nElsewhere=1\n[general]\nLate=1\n"s +
      std::string(100, 'K') + "=1\n";
  const IniFile ini = IniFile::Parse(text, {.section = "General", .keys = {"Visible", "Speed"}});
  // As written, the first spelling of each; at most 64 bytes of a name.
  EXPECT_EQ(ini.unknown_keys(),
            (std::vector<std::string>{"COMSpeeed", "Colour", "Late", std::string(64, 'K')}));
  EXPECT_EQ(ini.unknown_key_count(), 5u);
  EXPECT_EQ(Get(ini, "General", "Visible"), "1");
  EXPECT_EQ(Get(ini, "General", "Colour"), std::nullopt);

  // Without a list of keys every key is wanted, so none is unknown.
  for (const IniFile::Scope& scope :
       {IniFile::Scope{}, IniFile::Scope{.section = "General", .keys = {}}}) {
    const IniFile all = IniFile::Parse(text, scope);
    EXPECT_TRUE(all.unknown_keys().empty());
    EXPECT_EQ(all.unknown_key_count(), 0u);
  }
}

TEST(IniFileTest, UnknownKeysBeyondTheFirstSixteenAreOnlyCounted) {
  std::string text = "[General]\n";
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
  std::mt19937 rng(20240601);
  std::string garbage(4 << 20, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  // Garbage around the real section: before it, and as a section of its own after.
  const std::string text =
      garbage + "\n[General]\nVisible=5\n[" + garbage.substr(0, 1000) + "]\n" + garbage;
  const IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(Get(ini, "General", "Visible"), "5");
}

class IniLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/portlark_ini_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(IniLoadTest, ReadsAFile) {
  Status status = Status::Error("not set");
  const IniFile ini =
      IniFile::Load(Write("portlark.ini", "[General]\r\nVisible=0\r\n"), {}, &status);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(Get(ini, "General", "Visible"), "0");
}

TEST_F(IniLoadTest, AnythingButAReadableFileGivesNoKeys) {
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each of these must return at once, empty, with a reason.
  for (const std::string& path : {dir_ + "/missing.ini", dir_, fifo, std::string("/dev/null"),
                                  std::string("/dev/zero"), std::string()}) {
    SCOPED_TRACE(path);
    Status status;
    const IniFile ini = IniFile::Load(path, {}, &status);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(ini.size(), 0u);
  }
}

TEST_F(IniLoadTest, UnreadableFileGivesNoKeys) {
  const std::string path = Write("locked.ini", "[General]\nVisible=0\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const int code = testing::RunUnprivileged([&] {
    Status status;
    const IniFile ini = IniFile::Load(path, {}, &status);
    if (status.ok() || status.err() != EACCES) return 1;
    return ini.size() == 0 ? 0 : 2;
  });
  if (code == testing::kNoUnprivilegedUser) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(code, 0);
}

TEST_F(IniLoadTest, LargeFileIsReadWhole) {
  std::string big = "[General]\n";
  big += "Pad=" + std::string(3 << 20, 'p') + "\n";
  big += "Last=1\n";
  const IniFile ini = IniFile::Load(Write("big.ini", big));
  EXPECT_EQ(Get(ini, "General", "Last"), "1");
  EXPECT_EQ(Get(ini, "General", "Pad")->size(), IniFile::kMaxValueBytes);
}

TEST_F(IniLoadTest, HugeFileIsReadUpToTheLimit) {
  // A sparse file: 100 MiB of NUL bytes cost no disk. Keys after the NULs
  // are found; keys past the limit are not read at all.
  const std::string path = Write("huge.ini", "[General]\nVisible=0\n");
  const auto put = [&path](off_t at, const std::string& text) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f << text;
  };
  put(100 << 20, "\n[General]\nLate=1\n");
  put(off_t{IniFile::kMaxFileBytes} + 4096, "\nBeyond=1\n");
  Status status;
  const IniFile ini = IniFile::Load(path, {}, &status);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(Get(ini, "General", "Visible"), "0");
  EXPECT_EQ(Get(ini, "General", "Late"), "1");
  EXPECT_EQ(Get(ini, "General", "Beyond"), std::nullopt);
}

}  // namespace
}  // namespace portlark
