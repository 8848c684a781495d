// The line log through the real program: what a spreadsheet or a script gets
// when it opens the CSV, parsed back with Python's csv module, and the move
// to the next date's file at midnight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

// Rows of a CSV file as Python's csv module reads them, each field's bytes in
// hexadecimal, one row a line: "hex,hex".
std::vector<std::string> PythonRows(const fs::path& csv) {
  const std::string script =
      "import csv,sys\n"
      "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
      "  for row in csv.reader(f):\n"
      "    print(','.join(field.encode('latin-1').hex() for field in row))\n";
  const fs::path out = csv.string() + ".rows";
  const std::string cmd = "python3 -c \"$0\" '" + csv.string() + "' > '" + out.string() + "'";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sh", "sh", "-c", cmd.c_str(), script.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> rows;
  std::string text = ReadFile(out);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    rows.push_back(text.substr(start, nl - start));
  }
  return rows;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (const unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

class LineLogE2E : public ::testing::Test {
 protected:
  void SetUp() override { PointLink(link, pty.slave()); }
  void Start(const Keys& keys, std::map<std::string, std::string> env = {}) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    program = std::make_unique<Process>(dir->exe(), Process::Options{.env = std::move(env)});
    ASSERT_TRUE(pty.WaitRaw());
  }
  void Stop() {
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait()));
  }

  TempDir links;
  fs::path link = links / "scale";
  Pty pty;
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
};

TEST_F(LineLogE2E, ASpreadsheetReadsBackEveryLineInOrderWithIncreasingTimes) {
  Start({{"LineExtractor", "1"}, {"LineDelimiter", "0D0A"}, {"LineLog", "lines.csv"}});
  const std::vector<std::string> lines = {
      "ST,GS,+0012.34 kg",
      "plain reading",
      "say \"hello\"",
      "cr\rinside",
      "",
      "25.1 \xC2\xB0"
      "C",
      "latin \xB0",
      "trailing comma,",
  };
  std::string burst;
  for (const std::string& l : lines) burst += l + "\r\n";
  pty.Write(burst.substr(0, 20));  // a line across two arrivals
  pty.Write(burst.substr(20));
  for (int i = 0; i < 20; ++i) pty.Write("n " + std::to_string(i) + "\r\n");
  std::vector<std::string> all = lines;
  for (int i = 0; i < 20; ++i) all.push_back("n " + std::to_string(i));
  const fs::path csv = *dir / "lines.csv";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(csv).find("n 19\r\n") != std::string::npos; }));
  Stop();

  const std::vector<std::string> rows = PythonRows(csv);
  ASSERT_EQ(rows.size(), all.size() + 1);
  EXPECT_EQ(rows[0], Hex("time") + "," + Hex("line"));
  std::string previous;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& row = rows[i + 1];
    const size_t comma = row.find(',');
    ASSERT_NE(comma, std::string::npos) << row;
    EXPECT_EQ(row.substr(comma + 1), Hex(all[i])) << "line " << i;
    // ISO 8601 text sorts like the times themselves within one offset.
    const std::string time_hex = row.substr(0, comma);
    EXPECT_GE(time_hex, previous) << "line " << i;
    previous = time_hex;
  }
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// With values on, a third column that Python's csv reads and float() takes
// as the number; a file of the old kind at the name is left as it was.
TEST_F(LineLogE2E, WithValuesTheCsvHasAValueColumnAndAFileOfTheOldKindIsLeftAlone) {
  TempDir outputs;
  const std::string old_log = "time,line\r\n2026-01-01T00:00:00.000+00:00,before values\r\n";
  dir = std::make_unique<ProgramDir>(InstrumentIni(link, {{"LineExtractor", "1"},
                                                          {"LineDelimiter", "0D0A"},
                                                          {"LineLog", "lines.csv"},
                                                          {"Values", "1"}}));
  WriteFile(*dir / "lines.csv", old_log);
  program = std::make_unique<Process>(
      dir->exe(), Process::Options{.args = {"--headless"}, .stderr_to = outputs / "stderr"});
  ASSERT_TRUE(pty.WaitRaw());
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"ST,GS,+0012.34 kg", "12.34"},
      {"12,5 kg", "12.5"},
      {"no number", ""},
      {"T=1.5e3", "1500"},
      {"a,b,7", "7"},
      {"-0,001", "-0.001"},
  };
  std::string burst;
  for (const auto& [line, value] : sent) burst += line + "\r\n";
  pty.Write(burst);
  const fs::path csv = *dir / "lines-2.csv";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(csv).find("-0,001") != std::string::npos; }))
      << ReadFile(outputs / "stderr");
  Stop();

  EXPECT_EQ(ReadFile(*dir / "lines.csv"), old_log);
  EXPECT_NE(ReadFile(outputs / "stderr")
                .find("line log lines.csv has other columns than time,line,value: written to "
                      "lines-2.csv"),
            std::string::npos)
      << ReadFile(outputs / "stderr");
  const std::vector<std::string> rows = PythonRows(csv);
  ASSERT_EQ(rows.size(), sent.size() + 1);
  EXPECT_EQ(rows[0], Hex("time") + "," + Hex("line") + "," + Hex("value"));
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string& row = rows[i + 1];
    const size_t second = row.find(',', row.find(',') + 1);
    ASSERT_NE(second, std::string::npos) << row;
    EXPECT_EQ(Unhex(row.substr(row.find(',') + 1, second - row.find(',') - 1)), sent[i].first);
    const std::string value = Unhex(row.substr(second + 1));
    EXPECT_EQ(value, sent[i].second) << sent[i].first;
    if (!value.empty()) {
      EXPECT_DOUBLE_EQ(std::stod(value), std::stod(sent[i].second));
    }
  }
}

// The tray program from a portable folder opens the readings window (its
// plugin beside it) when asked at start, and draws it.
TEST_F(LineLogE2E, TheTrayProgramOpensTheReadingsWindowFromItsPlugin) {
  TempDir outputs;
  dir = std::make_unique<ProgramDir>(
      InstrumentIni(link, {{"LineExtractor", "1"}, {"LineLog", "lines.csv"}, {"Values", "1"}}));
  program = std::make_unique<Process>(
      dir->exe(),
      Process::Options{.env = {{"PORTLARK_OPEN_READINGS", "1"}}, .stderr_to = outputs / "stderr"});
  ASSERT_TRUE(pty.WaitRaw());
  for (int i = 0; i < 20; ++i) pty.Write(std::to_string(i) + " kg\r");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(*dir / "lines.csv").find(",19\r\n") != std::string::npos; }));
  Stop();
  const std::string said = ReadFile(outputs / "stderr");
  EXPECT_NE(said.find("readings window: "), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be opened"), std::string::npos) << said;
  EXPECT_EQ(said.find(" 0 redraws"), std::string::npos) << said;
}

// A time zone whose local time is a few seconds before midnight: the line
// log moves to the next date's file while lines keep coming.
TEST_F(LineLogE2E, MidnightMovesTheLineLogToTheNextDatesFile) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int seconds_now = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
  // Local = UTC + shift; make local time 23:59:57. POSIX TZ offsets are west
  // of Greenwich positive, and limited to 24 h.
  int shift = (86400 - 3) - seconds_now;
  if (shift > 43200) shift -= 86400;
  const int west = -shift;
  char tz[64];
  std::snprintf(tz, sizeof tz, "XXX%c%02d:%02d:%02d", west < 0 ? '-' : '+', std::abs(west) / 3600,
                std::abs(west) / 60 % 60, std::abs(west) % 60);
  Start({{"LineExtractor", "1"}, {"LineLog", "lines-%date.csv"}}, {{"TZ", tz}});

  auto csv_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir->path())) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("lines-")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  int sent = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        pty.Write("reading " + std::to_string(sent++) + "\r");
        return csv_files().size() == 2;
      },
      std::chrono::milliseconds(30000)))
      << "no second date's file";
  Stop();
  const std::vector<std::string> names = csv_files();
  ASSERT_EQ(names.size(), 2u);
  std::string both;
  for (const std::string& n : names) {
    const std::string text = ReadFile(dir->path() / n);
    EXPECT_TRUE(text.starts_with("time,line\r\n")) << n;
    both += text;
  }
  // Every reading taken is in one of the two files, once.
  for (int i = 0; i + 1 < sent; ++i) {
    const std::string field = ",reading " + std::to_string(i) + "\r\n";
    const size_t at = both.find(field);
    EXPECT_NE(at, std::string::npos) << i;
    if (at != std::string::npos) {
      EXPECT_EQ(both.find(field, at + 1), std::string::npos) << i;
    }
  }
}

}  // namespace
}  // namespace portlark::e2e
