/*
 * Checks how the settings file turns into typed Settings: which section and keys are read, how
 * numbers, words and hex delimiters are understood, what replaces a value that is not understood
 * and which warning says so, and how the settings template and the table of rows fit the program's
 * defaults. The helpers Read and ExpectDefaults let most tests compare one parsed text against the
 * full list of defaults. The parameterised suites give one key line and one projected field each,
 * so a failing case names its own line.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/append_log.h"

namespace portlark {
namespace {

using std::chrono::milliseconds;

// Read as the program reads the file: section General, its keys only.
Settings Read(const std::string& ini_text, std::vector<std::string>* warnings = nullptr) {
  // IniFile::Parse is given SettingsScope(), the same scope the program uses, so every test reads
  // only what the program would keep; warnings stays untouched when the caller passes nothing.
  return ReadSettings(IniFile::Parse(ini_text, SettingsScope()), warnings);
}

// The full list of defaults in one place. The tests for no file, another section and the template,
// uncommented or not, all compare against it, so a changed default is changed here once. The
// device /dev/ttyS0 and the name COM1 both come from COMPort 1.
void ExpectDefaults(const Settings& s) {
  EXPECT_EQ(s.window_shown_for, milliseconds(3000));
  EXPECT_EQ(s.port.device, "/dev/ttyS0");
  EXPECT_EQ(s.port_name, "COM1");
  EXPECT_EQ(s.port.baud_rate, 19200);
  EXPECT_EQ(s.port.data_bits, 8);
  EXPECT_EQ(s.port.stop_bits, StopBits::kOne);
  EXPECT_EQ(s.port.parity, Parity::kNone);
  EXPECT_FALSE(s.port.xon_xoff);
  EXPECT_EQ(s.silence_timeout, std::chrono::seconds(0));
  EXPECT_TRUE(s.log_data);
  EXPECT_EQ(s.log_format, LogFormat::kRaw);
  EXPECT_EQ(s.log_file, "portlark.log");
  EXPECT_EQ(s.stamp_interval, milliseconds(0));
  EXPECT_FALSE(s.line_extractor);
  EXPECT_EQ(s.line_delimiter, "\r");
  EXPECT_EQ(s.line_timeout, milliseconds(0));
  EXPECT_EQ(s.output_file, "lastline.txt");
  EXPECT_EQ(s.line_log, "");
  EXPECT_FALSE(s.values);
  EXPECT_EQ(s.value_pattern, "");
  EXPECT_EQ(s.value_unit, "");
  EXPECT_EQ(s.mqtt, Settings::Mqtt{});
}

TEST(SettingsTest, NoFileGivesEveryDefaultAndNoWarning) {
  std::vector<std::string> warnings;
  // An IniFile that parsed nothing is a missing file; the comparison with Settings{} below ties
  // the struct's member initialisers to the rows' defaults.
  const Settings read = ReadSettings(IniFile(), &warnings);
  ExpectDefaults(read);
  EXPECT_EQ(warnings, std::vector<std::string>{});
  // The members' defaults are the rows' defaults, every member of them.
  EXPECT_EQ(read, Settings{});
}

// "[Generals]" differs from "General" by one letter and hides every key, known or not. The later
// test with "[general]" shows that the section name is matched without regard to case, but it must
// be matched whole.
TEST(SettingsTest, KeysUnderAnotherSectionAreNotSeen) {
  std::vector<std::string> warnings;
  ExpectDefaults(
      Read("[Generals]\nVisible=0\nCOMPort=4\nDevice=/dev/ttyUSB0\nCOMSpeed=9600\nDatabits=7\n"
           "Stopbits=2\nParity=E\nXonXoff=1\nLogData=0\nLogHexFormat=1\nLogFile=x_%date%\n"
           "LogTimeStamps=1000\nLineExtractor=1\nLineDelimiter=0A\nLineTimeout=500\nOutputFile=o\n"
           "LineLog=lines.csv\nCOMSpeeed=1\nParity=even\n",
           &warnings));
  // Not even for the unknown key and the wrong value there.
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST(SettingsTest, EveryKeyIsReadIntoItsTypedField) {
  std::vector<std::string> warnings;
  // Key names are matched in any case, as "visible" and "COMPORT" show. The degree sign is split
  // from "C" across two literals because "\xB0C" would be read as one longer hex escape.
  const Settings s = Read(
      "[General]\nvisible=7\nCOMPORT=4\nDevice=/dev/ttyUSB0\nCOMSpeed=9600\nDatabits=7\n"
      "Stopbits=2\nParity=Even\nXonXoff=1\nLogData=0\nLogHexFormat=1\nLogFile=log_%Date%.txt\n"
      "LogTimeStamps=1000\nLineExtractor=1\nLineDelimiter=0D0A\nLineTimeout=500\n"
      "OutputFile=/var/tmp/last.txt\nLineLog=lines_%date.csv\nValues=1\nValueUnit=\xC2\xB0"
      "C\n"
      "MqttDiscovery=1\n",
      &warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{});
  // Visible counts seconds as tens of 100 ms steps: 7 gives 70 steps, which is 7000 ms.
  EXPECT_EQ(s.window_shown_for, milliseconds(7000));
  EXPECT_EQ(s.port.device, "/dev/ttyUSB0");  // Device wins over COMPort=4
  // Once Device is set, the shown name is the device path, not "COM4".
  EXPECT_EQ(s.port_name, "/dev/ttyUSB0");
  EXPECT_EQ(s.port.baud_rate, 9600);
  EXPECT_EQ(s.port.data_bits, 7);
  EXPECT_EQ(s.port.stop_bits, StopBits::kTwo);
  EXPECT_EQ(s.port.parity, Parity::kEven);
  EXPECT_TRUE(s.port.xon_xoff);
  EXPECT_FALSE(s.log_data);
  EXPECT_EQ(s.log_format, LogFormat::kHex);
  EXPECT_EQ(s.log_file, "log_%Date%.txt");
  EXPECT_EQ(s.stamp_interval, milliseconds(1000));
  EXPECT_TRUE(s.line_extractor);
  EXPECT_EQ(s.line_delimiter, "\r\n");
  EXPECT_EQ(s.line_timeout, milliseconds(500));
  EXPECT_EQ(s.output_file, "/var/tmp/last.txt");
  EXPECT_EQ(s.line_log, "lines_%date.csv");
  EXPECT_TRUE(s.values);
  EXPECT_EQ(s.value_unit,
            "\xC2\xB0"
            "C");
  EXPECT_TRUE(s.mqtt.discovery);
}

TEST(SettingsTest, APatternTurnsValuesOnAsItStands) {
  const Settings s = Read("[General]\nValues=0\nValuePattern=W:\\s*(\\S+) ; kg\n");
  // A non-empty ValuePattern turns values on even though Values=0 stands above it.
  EXPECT_TRUE(s.values);
  // Read as text: a ";" inside is the pattern's, not a comment.
  EXPECT_EQ(s.value_pattern, "W:\\s*(\\S+) ; kg");
  // An empty pattern leaves Values=0 in charge.
  EXPECT_FALSE(Read("[General]\nValues=0\nValuePattern=\n").values);
}

// One key line, and the number it must give.
struct ValueCase {
  std::string line;
  std::function<int64_t(const Settings&)> field;
  int64_t want;
};

// googletest finds this overload by argument-dependent lookup and uses it to name a failing
// parameter by its key line instead of a byte dump.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.line;
}

class SettingsValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each case is a file holding [General] and its single line, so any other field stays at its
// default.
TEST_P(SettingsValueTest, Reads) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(c.field(Read("[General]\n" + c.line + "\n")), c.want) << c.line;
}

// The getters turn booleans into 0 or 1, an enum into whether it is kHex, and durations into
// count() in the field's own unit.
const auto kBaud = [](const Settings& s) -> int64_t { return s.port.baud_rate; };
const auto kDataBits = [](const Settings& s) -> int64_t { return s.port.data_bits; };
const auto kShownMs = [](const Settings& s) -> int64_t { return s.window_shown_for.count(); };
const auto kLogData = [](const Settings& s) -> int64_t { return s.log_data; };
const auto kXonXoff = [](const Settings& s) -> int64_t { return s.port.xon_xoff; };
const auto kHex = [](const Settings& s) -> int64_t { return s.log_format == LogFormat::kHex; };
const auto kStamps = [](const Settings& s) -> int64_t { return s.stamp_interval.count(); };
const auto kTimeout = [](const Settings& s) -> int64_t { return s.line_timeout.count(); };
// SyncInterval keeps 0 (syncing off) but replaces a negative value with 1000, unlike LogTimeStamps
// and LineTimeout, which keep negative values as written.
const auto kSync = [](const Settings& s) -> int64_t { return s.sync_interval.count(); };
// A negative or unreadable KeepDays becomes 0, which keeps all files.
const auto kKeepDays = [](const Settings& s) -> int64_t { return s.keep_days; };
const auto kSilence = [](const Settings& s) -> int64_t { return s.silence_timeout.count(); };

// "$" and "0x" both start hex: 0xE100 is 57600 and 0x1C200 is 115200. 2147483648 is one past
// INT32_MAX and falls back to 19200, while -2147483648 still fits and stays INT32_MIN. Inside
// quotes only leading spaces are skipped, so a tab or a trailing space makes the value unreadable.
// Outside quotes the file itself drops the blanks, but it does not drop a trailing comment.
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
        ValueCase{"COMSpeed=\t 9600 \t", kBaud, 9600},               // blanks the file drops
        ValueCase{"COMSpeed=9600 ; bits per second", kBaud, 19200},  // no comment after a value
        ValueCase{"Databits=+7", kDataBits, 7}, ValueCase{"Databits=7.0", kDataBits, 8}));

// Visible is multiplied into 100 ms steps in 32 bits. $FFFFFFFF is read as -1, giving -1000 ms.
// 214748365 gives 2147483650 steps, which wraps to -2147483646 steps, that is -214748364600 ms. A
// word keeps the 3000 ms default.
INSTANTIATE_TEST_SUITE_P(SettingsVisible, SettingsValueTest,
                         ::testing::Values(ValueCase{"Visible=0", kShownMs, 0},
                                           ValueCase{"Visible=5", kShownMs, 5000},
                                           ValueCase{"Visible=-1", kShownMs, -1000},
                                           ValueCase{"Visible=$FFFFFFFF", kShownMs, -1000},
                                           ValueCase{"Visible=214748365", kShownMs, -214748364600},
                                           ValueCase{"Visible=soon", kShownMs, 3000}));

// Any non-zero number is true, 2 and -1 included. Words are not numbers, so "false" keeps LogData
// at its default of 1 and "yes" keeps XonXoff at 0.
INSTANTIATE_TEST_SUITE_P(
    SettingsBooleans, SettingsValueTest,
    ::testing::Values(ValueCase{"LogData=false", kLogData, 1},  // a word: the default
                      ValueCase{"LogData=0", kLogData, 0}, ValueCase{"LogData=$0", kLogData, 0},
                      ValueCase{"LogData=", kLogData, 1}, ValueCase{"XonXoff=yes", kXonXoff, 0},
                      ValueCase{"XonXoff=2", kXonXoff, 1}, ValueCase{"XonXoff=-1", kXonXoff, 1},
                      ValueCase{"XonXoff=1", kXonXoff, 1}));

// Only 1 means hex; the durations are milliseconds as written, "0 or less"
// being left to whoever uses them.
INSTANTIATE_TEST_SUITE_P(
    SettingsFormatAndDurations, SettingsValueTest,
    ::testing::Values(
        ValueCase{"LogHexFormat=1", kHex, 1}, ValueCase{"LogHexFormat=$1", kHex, 1},
        ValueCase{"LogHexFormat=0", kHex, 0}, ValueCase{"LogHexFormat=2", kHex, 0},
        ValueCase{"LogHexFormat=-1", kHex, 0}, ValueCase{"LogHexFormat=x", kHex, 0},
        ValueCase{"LogTimeStamps=1000", kStamps, 1000}, ValueCase{"LogTimeStamps=-5", kStamps, -5},
        ValueCase{"LogTimeStamps=$7FFFFFFF", kStamps, INT32_MAX},
        ValueCase{"LineTimeout=250", kTimeout, 250}, ValueCase{"LineTimeout=-1", kTimeout, -1},
        ValueCase{"LineTimeout=later", kTimeout, 0}, ValueCase{"SyncInterval=250", kSync, 250},
        ValueCase{"SyncInterval=0", kSync, 0},
        ValueCase{"SyncInterval=-5", kSync, 1000},  // the default, with a warning
        ValueCase{"SyncInterval=", kSync, 1000}, ValueCase{"KeepDays=7", kKeepDays, 7},
        ValueCase{"KeepDays=-3", kKeepDays, 0},  // all kept, with a warning
        ValueCase{"KeepDays=week", kKeepDays, 0}, ValueCase{"KeepDays=", kKeepDays, 0},
        ValueCase{"SilenceTimeout=300", kSilence, 300},
        ValueCase{"SilenceTimeout=-5", kSilence, 0},  // off, with a warning
        ValueCase{"SilenceTimeout=5min", kSilence, 0}));

// Data bits 4 to 8 pass through, and anything else becomes 8. Stop bits "15" means one and a half,
// and any value other than 1, 2 or 15 gives one.
TEST(SettingsMapping, DataBitsStopBitsAndParity) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, int>>{{"8", 8},
                                                                                {"0", 8},
                                                                                {"3", 8},
                                                                                {"9", 8},
                                                                                {"-1", 8},
                                                                                {"4", 4},
                                                                                {"5", 5},
                                                                                {"6", 6},
                                                                                {"7", 7}}) {
    // Each value is read alone, so the default of 8 cannot come from another line.
    EXPECT_EQ(Read("[General]\nDatabits=" + value + "\n").port.data_bits, expected) << value;
  }
  for (const auto& [value, expected] :
       std::vector<std::pair<std::string, StopBits>>{{"15", StopBits::kOneAndHalf},
                                                     {"2", StopBits::kTwo},
                                                     {"1", StopBits::kOne},
                                                     {"0", StopBits::kOne},
                                                     {"3", StopBits::kOne},
                                                     {"5", StopBits::kOne}}) {
    EXPECT_EQ(Read("[General]\nStopbits=" + value + "\n").port.stop_bits, expected) << value;
  }
  // Only the first letter counts, and only as a capital.
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, Parity>>{{"Even", Parity::kEven},
                                                   {"EVEN", Parity::kEven},
                                                   {"E", Parity::kEven},
                                                   {"Eleven", Parity::kEven},
                                                   {"even", Parity::kNone},
                                                   {"Odd", Parity::kOdd},
                                                   {"Mark", Parity::kMark},
                                                   {"Space", Parity::kSpace},
                                                   {"None", Parity::kNone},
                                                   {"N", Parity::kNone},
                                                   {"X", Parity::kNone},
                                                   {"", Parity::kNone}}) {
    // The name is printed in quotes so that the empty case is visible in a failure.
    EXPECT_EQ(Read("[General]\nParity=" + name + "\n").port.parity, expected) << '"' << name << '"';
  }
}

// COMPort n opens /dev/ttyS<n-1> and is shown as "COMn"; a Device that is
// set (in whichever order the lines stand) is opened and shown as it stands.
TEST(SettingsMapping, DeviceNaming) {
  // Each case is the key lines, in the order they stand, plus the device opened and the name
  // shown.
  const struct {
    std::string lines;
    std::string device, name;
  } cases[] = {
      {"COMPort=1", "/dev/ttyS0", "COM1"},
      {"COMPort=12", "/dev/ttyS11", "COM12"},
      {"COMPort=$7FFFFFFF", "/dev/ttyS2147483646", "COM2147483647"},
      {"COMPort=0", "", "COM0"},  // names no device: the open fails
      {"COMPort=-2147483648", "", "COM-2147483648"},
      {"Device=/dev/ttyUSB0\nCOMPort=3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COMPort=3\nDevice=/dev/ttyS0", "/dev/ttyS0", "/dev/ttyS0"},
      {"COMPort=3\nDevice=", "/dev/ttyS2", "COM3"},  // empty: COMPort stays in charge
  };
  for (const auto& c : cases) {
    // COMSpeed and XonXoff stand in every case to show that the choice of device leaves the other
    // port fields alone.
    const Settings s = Read("[General]\nCOMSpeed=57600\nXonXoff=1\n" + c.lines + "\n");
    EXPECT_EQ(s.port.device, c.device) << c.lines;
    EXPECT_EQ(s.port_name, c.name) << c.lines;
    EXPECT_EQ(s.port.baud_rate, 57600);
    EXPECT_TRUE(s.port.xon_xoff);
  }
}

// One key line and the warning it must give; empty: none.
TEST(SettingsWarnings, EachValueNotUnderstoodSaysWhatIsUsedInstead) {
  // Each case gives exactly zero or one warning. "0D 0A" and "0D0" decode by pairs, so only 0D is
  // taken. A 200-digit value is quoted with only its first 80 bytes. A missing delimiter is said
  // differently depending on whether LineTimeout can still end lines.
  const struct {
    std::string line;
    std::string warning;
  } cases[] = {
      {"COMSpeed=9600 ; bits per second",
       "settings: COMSpeed=9600 ; bits per second is not a number: 19200 is used"},
      {"COMSpeed=115k", "settings: COMSpeed=115k is not a number: 19200 is used"},
      {"Visible=soon", "settings: Visible=soon is not a number: 3 is used"},
      {"COMPort=two", "settings: COMPort=two is not a number: 1 is used"},
      {"LineExtractor=yes", "settings: LineExtractor=yes is not a number: 0 is used"},
      {"LogData=true", "settings: LogData=true is not a number: 1 is used"},
      {"LineTimeout=1s", "settings: LineTimeout=1s is not a number: 0 is used"},
      {"LineDelimiter=0D 0A", "settings: LineDelimiter=0D 0A decodes to 0D only"},
      {"LineDelimiter=0D0", "settings: LineDelimiter=0D0 decodes to 0D only"},
      // Without a delimiter only the timeout ends a line, if there is one.
      {"LineDelimiter=ZZ\nLineTimeout=100",
       "settings: LineDelimiter=ZZ decodes to no byte: only the timeout ends a line"},
      {"LineDelimiter=ZZ",
       "settings: LineDelimiter=ZZ decodes to no byte and LineTimeout is 0: no line will ever end"},
      {"LineExtractor=1\nLineDelimiter=",
       "settings: LineDelimiter= is empty and LineTimeout is 0: no line will ever end"},
      {"LineExtractor=1\nLineDelimiter=\nLineTimeout=50", ""},
      // A port number below 1 names no device: nothing would ever be opened.
      {"COMPort=-5",
       "settings: COMPort=-5 is not a port number (1 or more) and Device is empty: no port is "
       "opened, nothing is recorded"},
      {"COMPort=0\nDevice=/dev/ttyUSB0", ""},
      {"Parity=even",
       "settings: Parity=even is not understood (only a capital E, O, M, S or N counts): None is "
       "used"},
      {"Databits=9", "settings: Databits=9 is not a word size: 8 is used"},
      {"Databits=3", "settings: Databits=3 is not a word size: 8 is used"},
      {"Databits=x", "settings: Databits=x is not a number: 8 is used"},  // one warning, not two
      {"Stopbits=3", "settings: Stopbits=3 is not 1, 2 or 15: 1 is used"},
      {"Stopbits=0", "settings: Stopbits=0 is not 1, 2 or 15: 1 is used"},
      {"COMSpeed=" + std::string(200, '9'),
       "settings: COMSpeed=" + std::string(80, '9') + " is not a number: 19200 is used"},
      // An empty value is the usual way of saying "the default".
      {"COMSpeed=", ""},
      {"Databits=", ""},
      {"Stopbits=", ""},
      {"Parity=", ""},
      {"LineDelimiter=", ""},
      {"LineExtractor=", ""},
      // Understood as they stand.
      {"Databits=4", ""},  // passed on for the port to refuse
      {"Stopbits=15", ""},
      {"SyncInterval=0", ""},
      {"SyncInterval=-5",
       "settings: SyncInterval=-5 is below 0: 1000 is used (0 turns syncing off)"},
      {"KeepDays=-1", "settings: KeepDays=-1 is below 0: 0 is used (all files are kept)"},
      {"KeepDays=x", "settings: KeepDays=x is not a number: 0 is used"},
      {"SilenceTimeout=-5", "settings: SilenceTimeout=-5 is below 0: 0 is used (no silence alarm)"},
      // Cut without a word, a topic or a path would silently be another.
      {"MqttTopic=" + std::string(70000, 't'),
       "settings: MqttTopic is longer than 2047 bytes: only its first 2047 are used"},
      {"MqttTopic=" + std::string(2047, 't'), ""},
      {"Parity=Nonsense", ""},  // a capital N: None
      {"LineDelimiter=0d0a", ""},
      {"COMSpeed=$E100", ""},
      {"LogHexFormat=2", ""},
      {"Device=/dev/ttyUSB0", ""},
      {"LogFile=%date.log", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    // Every case is read on its own, so one case's warning cannot appear among another's.
    Read("[General]\n" + c.line + "\n", &warnings);
    const std::vector<std::string> want =
        c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
    EXPECT_EQ(warnings, want) << c.line;
  }
}

TEST(SettingsWarnings, UnknownKeysOfSectionGeneralAreNamed) {
  std::vector<std::string> warnings;
  // Colour under [Port] is outside the scope and draws no warning. The misspelt COMSpeeed sets
  // nothing, so the baud rate stays 19200.
  const Settings s =
      Read("[General]\nCOMSpeeed=9600\nParity=even\n[Port]\nColour=red\n", &warnings);
  EXPECT_EQ(s.port.baud_rate, 19200);
  // The value warning comes before the unknown-key warning, although COMSpeeed stands first in the
  // file.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "settings: Parity=even is not understood (only a capital E, O, M, S or "
                          "N counts): None is used",
                          "settings: unknown key COMSpeeed in section General is ignored"}));
}

TEST(SettingsWarnings, ManyUnknownKeysAreSummarised) {
  std::string text = "[General]\nVisible=0\n";
  // With 20 unknown keys, 16 are named one by one (Key0 to Key15), and a single line sums up the
  // other 4, giving 17 warnings.
  for (int i = 0; i < 20; ++i) text += "Key" + std::to_string(i) + "=1\n";
  std::vector<std::string> warnings;
  // The known Visible=0 is still read among the unknown keys.
  EXPECT_EQ(Read(text, &warnings).window_shown_for, milliseconds(0));
  ASSERT_EQ(warnings.size(), 17u);
  EXPECT_EQ(warnings[0], "settings: unknown key Key0 in section General is ignored");
  EXPECT_EQ(warnings[15], "settings: unknown key Key15 in section General is ignored");
  EXPECT_EQ(warnings[16],
            "settings: 4 more lines with unknown keys in section General are ignored");
}

// The broker's keys: texts as they stand, the port checked for range, and
// the password, whatever happens around it, never in a warning (warnings go
// to standard error and from there to the system's journal).
TEST(SettingsMqtt, KeysAreReadThePortIsCheckedAndThePasswordIsNeverShown) {
  // The ";", the "=" and the blank show that the value is taken whole, and "odd chars" is what the
  // check further down looks for in every warning.
  const std::string secret = "pw=with;odd chars";
  std::vector<std::string> warnings;
  Settings s = Read(
      "[General]\nMqttHost=broker.lan\nMqttPort=8884\nMqttTopic=lab/scale\n"
      "MqttUser=portlark\nMqttPassword=" +
          secret + "\nMqttTls=1\nMqttCaFile=ca.pem\nMqttClientId=scale-1\n",
      &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(s.mqtt.host, "broker.lan");
  // Ports 0 to 65535 are kept. A number outside that range becomes 0, which leaves the port to the
  // program, and a word becomes 0 as an unreadable number.
  EXPECT_EQ(s.mqtt.port, 8884);
  EXPECT_EQ(s.mqtt.topic, "lab/scale");
  EXPECT_EQ(s.mqtt.user, "portlark");
  EXPECT_EQ(s.mqtt.password, secret);
  EXPECT_TRUE(s.mqtt.tls);
  EXPECT_EQ(s.mqtt.ca_file, "ca.pem");
  EXPECT_EQ(s.mqtt.client_id, "scale-1");

  // Absent: off, and every default left to the program.
  s = Read("[General]\n");
  EXPECT_EQ(s.mqtt.host, "");
  EXPECT_EQ(s.mqtt.port, 0);
  EXPECT_FALSE(s.mqtt.tls);

  const struct {
    std::string line;
    int32_t port;
    bool tls;
    std::string warning;
  } cases[] = {
      {"MqttPort=65536", 0, false,
       "settings: MqttPort=65536 is not a TCP port: the default is used"},
      {"MqttPort=-1", 0, false, "settings: MqttPort=-1 is not a TCP port: the default is used"},
      {"MqttPort=mqtt", 0, false, "settings: MqttPort=mqtt is not a number: 0 is used"},
      {"MqttPort=65535", 65535, false, ""},
      {"MqttPort=0", 0, false, ""},
      {"MqttTls=yes", 0, false, "settings: MqttTls=yes is not a number: 0 is used"},
      {"MqttTls=2", 0, true, ""},
      {"MqttTls=0", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    warnings.clear();
    // Every case carries the password line, so any warning it gives is checked while a password is
    // present.
    s = Read("[General]\nMqttPassword=" + secret + "\n" + c.line + "\n", &warnings);
    EXPECT_EQ(s.mqtt.port, c.port);
    EXPECT_EQ(s.mqtt.tls, c.tls);
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }

  // A misspelt key is named, its value is not: it may be the password.
  warnings.clear();
  // Both the misspelt and the real key carry the secret, and no warning may contain any part of
  // it.
  Read("[General]\nMqttPasswort=" + secret + "\nMqttPassword=" + secret + "\n", &warnings);
  ASSERT_FALSE(warnings.empty());
  // Only a piece of the secret is searched for, so a warning holding part of the value still
  // fails.
  for (const std::string& w : warnings) EXPECT_EQ(w.find("odd chars"), std::string::npos) << w;
}

TEST(SettingsTest, SettingsScopeReadsTheSameAsTheWholeFile) {
  const std::string text =
      "[Other]\nVisible=9\n[general]\nvisible=7\ncomport=4\nDEVICE=/dev/pts/3\n"
      "COMSpeed=9600\nDatabits=7\nStopbits=2\nParity=O\nXonXoff=1\nLogData=0\n"
      "LogHexFormat=1\nLogFile=a\nLogTimeStamps=9\nLineExtractor=1\nLineDelimiter=0A\n"
      "LineTimeout=5\nOutputFile=b\nLineLog=c\nUnknown=1\n";
  const Settings whole = ReadSettings(IniFile::Parse(text));
  // The General section here has 18 key lines, and the scope drops Unknown, leaving 17. Visible=9
  // under [Other] is dropped as well, which is why the result shows 7000 ms.
  const IniFile ini = IniFile::Parse(text, SettingsScope());
  EXPECT_EQ(ini.size(), 17u);
  EXPECT_EQ(ReadSettings(ini), whole);
  EXPECT_EQ(whole.window_shown_for, milliseconds(7000));
  EXPECT_EQ(whole.output_file, "b");
  EXPECT_EQ(whole.line_log, "c");
}

TEST(SettingsTest, TextKeysPresentButEmptyAreEmpty) {
  // Every text key is present but empty: text fields become "", Parity falls back to None, and an
  // empty Device defers to COMPort.
  const Settings s =
      Read("[General]\nParity=\nLogFile=\nLineDelimiter=\nOutputFile=\nDevice=\nLineLog=\n");
  EXPECT_EQ(s.port.parity, Parity::kNone);
  EXPECT_EQ(s.log_file, "");
  EXPECT_EQ(s.line_delimiter, "");
  EXPECT_EQ(s.output_file, "");
  EXPECT_EQ(s.port.device, "/dev/ttyS0");  // an empty Device leaves COMPort in charge
  EXPECT_EQ(s.port_name, "COM1");
  EXPECT_EQ(s.line_log, "");
}

TEST(SettingsTest, LongValueIsCut) {
  // 2047 bytes is also the limit named in the MqttTopic warning above.
  const Settings s = Read("[General]\nLogFile=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(s.log_file, std::string(2047, 'a'));
}

// Counted in steps of 100 ms, and the count wraps in 32 bits.
TEST(SettingsTest, WindowShownForWrapsIn32Bits) {
  // WindowShownFor multiplies by 10 in 32 bits. INT32_MAX times 10 is 21474836470, which is 5
  // times 2^32 minus 10, so it wraps to -10. INT32_MIN times 10 is exactly -5 times 2^32, so it
  // wraps to 0.
  const struct {
    int32_t visible;
    int64_t want;  // steps
  } cases[] = {{0, 0},
               {5, 50},
               {-1, -10},
               {214748364, 2147483640},
               {214748365, -2147483646},
               {-214748365, 2147483646},
               {INT32_MAX, -10},
               {INT32_MIN, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowShownFor(c.visible), c.want * milliseconds(100)) << c.visible;
  }
}

// LogFile and LineLog name their file with "%date" in any letter case.
TEST(SettingsTest, DateTokenInLogNames) {
  // Only the date part of this time reaches the name.
  const LocalTime day{2021, 3, 1, 14, 5, 9, 42};
  const struct {
    std::string name_template, name;
  } cases[] = {
      {"log_%Date%.txt", "log_2021-03-01%.txt"},
      {"%date", "2021-03-01"},
      {"/var/log/%DATE.log", "/var/log/2021-03-01.log"},
      {"%date-%date", "2021-03-01-2021-03-01"},
      {"%DAT.log", "%DAT.log"},
      {"date.log", "date.log"},
      {"% date", "% date"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppendLog::DatedName(c.name_template, day), c.name) << c.name_template;
  }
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
  std::vector<std::string> warnings;
  ExpectDefaults(Read(t, &warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{});
  // Every key line is commented out, so the template parses to no entries and reads exactly as no
  // file.
  EXPECT_EQ(IniFile::Parse(t).size(), 0u);  // every key line is commented out
}

TEST(SettingsTemplateTest, UncommentedKeysAreTheDefaultsToo) {
  // A line that is a commented key loses its ";" and every other line is copied as it stands, so
  // the result must have one entry per row.
  std::istringstream in(SettingsTemplate());
  std::string uncommented;
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    // A key line: ";Name=value", the name all letters.
    const size_t eq = line.find('=');
    // eq > 1 requires at least one letter of name. A comment such as "; Note=x" has a blank after
    // the ";" and is left commented.
    if (line.starts_with(';') && eq != std::string::npos && eq > 1 &&
        std::all_of(line.begin() + 1, line.begin() + eq,
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
      keys.push_back(line.substr(1, eq - 1));
      line.erase(0, 1);
    }
    uncommented += line + "\n";
  }
  std::vector<std::string> expected;
  for (const SettingRow& row : SettingRows()) expected.emplace_back(row.key);
  // Template keys must appear in the same order as the rows, none missing and none extra.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.front(), "Visible");
  EXPECT_EQ(keys.back(), "MqttDiscovery");
  const IniFile ini = IniFile::Parse(uncommented, SettingsScope());
  EXPECT_EQ(ini.size(), expected.size());
  std::vector<std::string> warnings;
  ExpectDefaults(ReadSettings(ini, &warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

// What the template, the scope and the documents' tables take from each row
// must fit where it goes: a key the INI reader can match, a hint on one
// template line, a meaning that fits a Markdown table cell.
TEST(SettingRowsTest, EveryRowFitsTheFileTheTemplateAndTheTables) {
  // Keys are compared in lower case because the file matches them in any case, so two rows
  // differing only in case would collide.
  std::vector<std::string> lower_keys;
  for (const SettingRow& row : SettingRows()) {
    SCOPED_TRACE(row.key);
    ASSERT_FALSE(row.key.empty());
    EXPECT_TRUE(std::all_of(row.key.begin(), row.key.end(),
                            [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
    std::string lower(row.key);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::count(lower_keys.begin(), lower_keys.end(), lower), 0) << "a second row";
    lower_keys.push_back(lower);
    // A row with no read function would list a key in the template that nothing ever reads.
    EXPECT_NE(row.read, nullptr);
    EXPECT_FALSE(row.hint.empty());
    EXPECT_FALSE(row.meaning.empty());
    // A "|" would split a Markdown table cell, and a line break would split a one-line template
    // hint.
    for (const std::string_view text : {row.default_text, row.hint, row.meaning}) {
      EXPECT_EQ(text.find_first_of("|\n\r"), std::string_view::npos) << text;
    }
    // Code spans come in pairs: the manual page turns each into bold type.
    EXPECT_EQ(std::count(row.meaning.begin(), row.meaning.end(), '`') % 2, 0) << row.meaning;
  }
}

}  // namespace
}  // namespace portlark
