#include "core/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace portlark {
namespace {

LoggerState Read(const std::string& ini_text, std::vector<int64_t>* countdowns = nullptr) {
  LoggerState state;
  ReadSettings(IniFile::Parse(ini_text), state, [&](int64_t c) {
    if (countdowns != nullptr) countdowns->push_back(c);
  });
  return state;
}

void ExpectDefaults(const LoggerState& s) {
  EXPECT_EQ(s.HideCountdown, 30);
  EXPECT_EQ(s.PortNumber, 1);
  EXPECT_EQ(s.Device, "");
  EXPECT_EQ(s.BaudRate, 19200);
  EXPECT_EQ(s.DataBits, 8);
  EXPECT_EQ(s.StopBits, 1);
  EXPECT_EQ(s.ParityName, "None");
  EXPECT_FALSE(s.XonXoffEnabled);
  EXPECT_TRUE(s.LogDataEnabled);
  EXPECT_EQ(s.HexFormat, 0);
  EXPECT_EQ(s.LogFileTemplate, "portlark.log");
  EXPECT_EQ(s.StampInterval, 0);
  EXPECT_FALSE(s.LineExtractorEnabled);
  EXPECT_EQ(s.LineDelimiterBytes, "\r");
  EXPECT_EQ(s.LineTimeoutMs, 0);
  EXPECT_EQ(s.OutputFileName, "lastline.txt");
  EXPECT_FALSE(s.DatedLogName);
}

TEST(SettingsTest, NoFileGivesEveryDefault) {
  std::vector<int64_t> countdowns;
  ExpectDefaults(Read("", &countdowns));
  EXPECT_EQ(countdowns, std::vector<int64_t>{30});
}

TEST(SettingsTest, KeysUnderAnotherSectionAreNotSeen) {
  ExpectDefaults(Read(
      "[Generals]\nVisible=0\nCOMPort=4\nDevice=/dev/ttyUSB0\nCOMSpeed=9600\nDatabits=7\n"
      "Stopbits=2\nParity=E\nXonXoff=1\nLogData=0\nLogHexFormat=1\nLogFile=x_%date%\n"
      "LogTimeStamps=1000\nLineExtractor=1\nLineDelimiter=0A\nLineTimeout=500\nOutputFile=o\n"));
}

TEST(SettingsTest, EveryKeyIsReadIntoItsField) {
  const LoggerState s = Read(
      "[General]\nvisible=7\nCOMPORT=4\nDevice=/dev/ttyUSB0\nCOMSpeed=9600\nDatabits=7\n"
      "Stopbits=2\nParity=Even\nXonXoff=1\nLogData=0\nLogHexFormat=1\nLogFile=log_%Date%.txt\n"
      "LogTimeStamps=1000\nLineExtractor=1\nLineDelimiter=0D0A\nLineTimeout=500\n"
      "OutputFile=/var/tmp/last.txt\n");
  EXPECT_EQ(s.HideCountdown, 70);
  EXPECT_EQ(s.PortNumber, 4);
  EXPECT_EQ(s.Device, "/dev/ttyUSB0");
  EXPECT_EQ(s.BaudRate, 9600);
  EXPECT_EQ(s.DataBits, 7);
  EXPECT_EQ(s.StopBits, 2);
  EXPECT_EQ(s.ParityName, "Even");
  EXPECT_TRUE(s.XonXoffEnabled);
  EXPECT_FALSE(s.LogDataEnabled);
  EXPECT_EQ(s.HexFormat, 1);
  EXPECT_EQ(s.LogFileTemplate, "log_%Date%.txt");
  EXPECT_TRUE(s.DatedLogName);
  EXPECT_EQ(s.StampInterval, 1000);
  EXPECT_TRUE(s.LineExtractorEnabled);
  EXPECT_EQ(s.LineDelimiterBytes, "\r\n");
  EXPECT_EQ(s.LineTimeoutMs, 500);
  EXPECT_EQ(s.OutputFileName, "/var/tmp/last.txt");
}

// One key line, and the field it must give.
struct ValueCase {
  std::string line;
  std::function<int64_t(const LoggerState&)> field;
  int64_t want;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.line;
}

class SettingsValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValueTest, Reads) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(c.field(Read("[General]\n" + c.line + "\n")), c.want) << c.line;
}

const auto kBaud = [](const LoggerState& s) -> int64_t { return s.BaudRate; };
const auto kDataBits = [](const LoggerState& s) -> int64_t { return s.DataBits; };
const auto kCountdown = [](const LoggerState& s) -> int64_t { return s.HideCountdown; };
const auto kLogData = [](const LoggerState& s) -> int64_t { return s.LogDataEnabled; };
const auto kXonXoff = [](const LoggerState& s) -> int64_t { return s.XonXoffEnabled; };

INSTANTIATE_TEST_SUITE_P(
    SettingsIntegers, SettingsValueTest,
    ::testing::Values(
        ValueCase{"COMSpeed=$E100", kBaud, 57600}, ValueCase{"COMSpeed=0xE100", kBaud, 57600},
        ValueCase{"COMSpeed=0x1C200", kBaud, 115200}, ValueCase{"COMSpeed=115k", kBaud, 19200},
        ValueCase{"COMSpeed=", kBaud, 19200}, ValueCase{"COMSpeed=2147483648", kBaud, 19200},
        ValueCase{"COMSpeed=-2147483648", kBaud, INT32_MIN},
        ValueCase{"COMSpeed=\"  9600\"", kBaud, 9600},   // the rule skips spaces
        ValueCase{"COMSpeed=\"\t9600\"", kBaud, 19200},  // but not tabs
        ValueCase{"COMSpeed=\"9600 \"", kBaud, 19200},
        ValueCase{"COMSpeed=\t 9600 \t", kBaud, 9600},  // blanks the file drops
        ValueCase{"Databits=+7", kDataBits, 7}, ValueCase{"Databits=7.0", kDataBits, 8}));

INSTANTIATE_TEST_SUITE_P(SettingsVisible, SettingsValueTest,
                         ::testing::Values(ValueCase{"Visible=0", kCountdown, 0},
                                           ValueCase{"Visible=5", kCountdown, 50},
                                           ValueCase{"Visible=-1", kCountdown, -10},
                                           ValueCase{"Visible=$FFFFFFFF", kCountdown, -10},
                                           ValueCase{"Visible=214748365", kCountdown, -2147483646},
                                           ValueCase{"Visible=soon", kCountdown, 30}));

INSTANTIATE_TEST_SUITE_P(
    SettingsBooleans, SettingsValueTest,
    ::testing::Values(ValueCase{"LogData=false", kLogData, 1},  // a word: the default
                      ValueCase{"LogData=0", kLogData, 0}, ValueCase{"LogData=$0", kLogData, 0},
                      ValueCase{"LogData=", kLogData, 1}, ValueCase{"XonXoff=yes", kXonXoff, 0},
                      ValueCase{"XonXoff=2", kXonXoff, 1}, ValueCase{"XonXoff=-1", kXonXoff, 1},
                      ValueCase{"XonXoff=1", kXonXoff, 1}));

TEST(SettingsTest, SettingsScopeReadsTheSameAsTheWholeFile) {
  const std::string text =
      "[Other]\nVisible=9\n[general]\nvisible=7\ncomport=4\nDEVICE=/dev/pts/3\n"
      "COMSpeed=9600\nDatabits=7\nStopbits=2\nParity=O\nXonXoff=1\nLogData=0\n"
      "LogHexFormat=1\nLogFile=a\nLogTimeStamps=9\nLineExtractor=1\nLineDelimiter=0A\n"
      "LineTimeout=5\nOutputFile=b\nUnknown=1\n";
  LoggerState whole, scoped;
  ReadSettings(IniFile::Parse(text), whole, nullptr);
  const IniFile ini = IniFile::Parse(text, SettingsScope());
  ReadSettings(ini, scoped, nullptr);
  EXPECT_EQ(ini.size(), 16u);
  EXPECT_EQ(scoped.HideCountdown, whole.HideCountdown);
  EXPECT_EQ(scoped.PortNumber, whole.PortNumber);
  EXPECT_EQ(scoped.Device, whole.Device);
  EXPECT_EQ(scoped.BaudRate, whole.BaudRate);
  EXPECT_EQ(scoped.DataBits, whole.DataBits);
  EXPECT_EQ(scoped.StopBits, whole.StopBits);
  EXPECT_EQ(scoped.ParityName, whole.ParityName);
  EXPECT_EQ(scoped.XonXoffEnabled, whole.XonXoffEnabled);
  EXPECT_EQ(scoped.LogDataEnabled, whole.LogDataEnabled);
  EXPECT_EQ(scoped.HexFormat, whole.HexFormat);
  EXPECT_EQ(scoped.LogFileTemplate, whole.LogFileTemplate);
  EXPECT_EQ(scoped.StampInterval, whole.StampInterval);
  EXPECT_EQ(scoped.LineExtractorEnabled, whole.LineExtractorEnabled);
  EXPECT_EQ(scoped.LineDelimiterBytes, whole.LineDelimiterBytes);
  EXPECT_EQ(scoped.LineTimeoutMs, whole.LineTimeoutMs);
  EXPECT_EQ(scoped.OutputFileName, whole.OutputFileName);
  EXPECT_EQ(whole.HideCountdown, 70);
  EXPECT_EQ(whole.OutputFileName, "b");
}

TEST(SettingsTest, TextKeysPresentButEmptyAreEmpty) {
  const LoggerState s =
      Read("[General]\nParity=\nLogFile=\nLineDelimiter=\nOutputFile=\nDevice=\n");
  EXPECT_EQ(s.ParityName, "");
  EXPECT_EQ(s.LogFileTemplate, "");
  EXPECT_EQ(s.LineDelimiterBytes, "");
  EXPECT_EQ(s.OutputFileName, "");
  EXPECT_EQ(s.Device, "");
  EXPECT_EQ(Read("[General]\nParity=even\n").ParityName, "even");  // kept; the port decides
}

TEST(SettingsTest, LongValueIsCut) {
  const LoggerState s = Read("[General]\nLogFile=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(s.LogFileTemplate, std::string(2047, 'a'));
}

TEST(SettingsTest, CountdownIsSetAndReportedBeforeAnyOtherKey) {
  LoggerState state;
  state.PortNumber = -99;
  state.BaudRate = -99;
  state.OutputFileName = "untouched";
  int calls = 0;
  ReadSettings(IniFile::Parse("[General]\nOutputFile=o\nCOMSpeed=1\nCOMPort=2\nVisible=4\n"), state,
               [&](int64_t countdown) {
                 ++calls;
                 EXPECT_EQ(countdown, 40);
                 EXPECT_EQ(state.HideCountdown, 40);
                 EXPECT_EQ(state.PortNumber, -99);
                 EXPECT_EQ(state.BaudRate, -99);
                 EXPECT_EQ(state.OutputFileName, "untouched");
               });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(state.PortNumber, 2);
  EXPECT_EQ(state.OutputFileName, "o");
  // No callback at all is allowed.
  ReadSettings(IniFile(), state, nullptr);
  EXPECT_EQ(state.HideCountdown, 30);
}

TEST(SettingsTest, HideCountdownWrapsIn32Bits) {
  const struct {
    int32_t visible;
    int64_t want;
  } cases[] = {{0, 0},
               {5, 50},
               {-1, -10},
               {214748364, 2147483640},
               {214748365, -2147483646},
               {-214748365, 2147483646},
               {INT32_MAX, -10},
               {INT32_MIN, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HideCountdownFromVisible(c.visible), c.want) << c.visible;
  }
}

TEST(SettingsTest, DateToken) {
  EXPECT_TRUE(HasDateToken("log_%Date%.txt"));
  EXPECT_TRUE(HasDateToken("%date"));
  EXPECT_TRUE(HasDateToken("/var/log/%DATE.log"));
  EXPECT_FALSE(HasDateToken("%DAT.log"));
  EXPECT_FALSE(HasDateToken("date.log"));
  EXPECT_FALSE(HasDateToken("% date"));
  EXPECT_FALSE(HasDateToken(""));
}

TEST(SettingsTest, DelimiterDecoding) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"0D", "\r"},     {"0D0A", "\r\n"},
      {"0d0a", "\r\n"}, {"0D 0A", "\r"},  // pairs "0D", " 0" (skipped), and a last "A" ignored
      {"0D0", "\r"},    {"00", std::string(1, '\0')},
      {"G10D", "\r"},  // "G1" skipped
      {"ZZ", ""},       {"", ""},
      {"F", ""},        {"fFFf7f80", "\xFF\xFF\x7F\x80"},
      {"0x0D", "\r"},  // "0x" is a pair like any other
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeDelimiter(c.text), c.want) << "\"" << c.text << "\"";
  }
}

TEST(SettingsTemplateTest, ReadsAsTheDefaults) {
  const std::string t = SettingsTemplate();
  ExpectDefaults(Read(t));
  EXPECT_EQ(IniFile::Parse(t).size(), 0u);  // every key line is commented out
}

TEST(SettingsTemplateTest, UncommentedKeysAreTheDefaultsToo) {
  std::istringstream in(SettingsTemplate());
  std::string uncommented;
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    // A key line: ";Name=value", the name all letters.
    const size_t eq = line.find('=');
    if (line.starts_with(';') && eq != std::string::npos && eq > 1 &&
        std::all_of(line.begin() + 1, line.begin() + eq,
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
      keys.push_back(line.substr(1, eq - 1));
      line.erase(0, 1);
    }
    uncommented += line + "\n";
  }
  const std::vector<std::string> expected = {
      "Visible",       "COMPort",       "Device",      "COMSpeed",     "Databits", "Stopbits",
      "Parity",        "XonXoff",       "LogData",     "LogHexFormat", "LogFile",  "LogTimeStamps",
      "LineExtractor", "LineDelimiter", "LineTimeout", "OutputFile"};
  EXPECT_EQ(keys, expected);
  const IniFile ini = IniFile::Parse(uncommented);
  EXPECT_EQ(ini.size(), expected.size());
  ExpectDefaults(Read(uncommented));
}

}  // namespace
}  // namespace portlark
