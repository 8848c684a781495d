// portlark-settings-docs: writes the settings' key table into the README,
// the user's guide and the manual page, from the rows in
// src/core/settings.cpp, so that the documents say what the program reads.
//
//   portlark-settings-docs DOCUMENT [OUTPUT]
//
// Replaces the lines between the document's two marker lines with the table
// in the document's format, and writes the result to OUTPUT, or over the
// document itself (through a temporary file and a rename, so a failure
// leaves it as it was). Markdown marks the table with the lines
// "<!-- settings-table -->" and "<!-- /settings-table -->"; roff with
// ".\" settings-table" and ".\" /settings-table". Everything outside the
// markers is kept byte for byte. Exit code 0 when written, 1 otherwise
// (with a message on stderr).
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace {

using portlark::SettingRow;
using portlark::SettingRows;

struct Format {
  std::string_view begin;
  std::string_view end;
  std::string (*table)();
};

// ---- Markdown ---------------------------------------------------------------

// Blank lines part the table from the markers: a line right below a table
// may be read as one more row.
std::string MarkdownTable() {
  std::string t = "\n| Key | Default | Meaning |\n|---|---|---|\n";
  for (const SettingRow& row : SettingRows()) {
    t += "| `";
    t += row.key;
    t += "` | ";
    if (row.default_text.empty()) {
      t += "(empty)";
    } else {
      t += '`';
      t += row.default_text;
      t += '`';
    }
    t += " | ";
    t += row.meaning;
    t += " |\n";
  }
  return t + "\n";
}

// ---- roff (man(7)) ----------------------------------------------------------

// Text as roff prints it literally: a backslash is \e; in code, a "-" is the
// \- that copy and paste keep as a minus.
std::string RoffText(std::string_view text, bool code) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && code) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// A macro's quoted argument: a double quote inside is written twice.
std::string RoffQuoted(std::string_view text) {
  std::string out;
  for (const char c : RoffText(text, true)) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

// The meaning as a sentence: code spans in bold, the first letter a capital,
// a full stop at the end.
std::string RoffSentence(std::string_view meaning) {
  std::string out;
  bool code = false;
  size_t start = 0;
  for (size_t i = 0; i <= meaning.size(); ++i) {
    if (i < meaning.size() && meaning[i] != '`') continue;
    out += RoffText(meaning.substr(start, i - start), code);
    if (i < meaning.size()) out += code ? "\\fR" : "\\fB";
    code = !code;
    start = i + 1;
  }
  if (!out.empty() && std::islower(static_cast<unsigned char>(out[0]))) {
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  }
  return out + ".";
}

// Filled text in lines of at most 78 characters where the words allow. A
// line never ends in a word ending in "." (roff would take it for the end of
// a sentence and widen the space), and never starts with a "." or "'" (roff
// would take it for a request). A word holding code starts with \%, so that
// roff does not hyphenate a name or a path.
std::string RoffLines(const std::string& sentence) {
  std::istringstream words(sentence);
  std::string out;
  std::string line;
  for (std::string word; words >> word;) {
    if (word.find("\\fB") != std::string::npos) word.insert(0, "\\%");
    if (!line.empty() && line.size() + 1 + word.size() > 78 && line.back() != '.') {
      out += line + '\n';
      line.clear();
    }
    if (line.empty() && (word.front() == '.' || word.front() == '\'')) word.insert(0, "\\&");
    if (line.empty()) {
      line = word;
    } else {
      line += ' ' + word;
    }
  }
  return out + line + '\n';
}

std::string RoffTable() {
  std::string t;
  for (const SettingRow& row : SettingRows()) {
    t += ".TP\n.BR ";
    t += RoffText(row.key, true);
    t += " \" (";
    t += row.default_text.empty() ? "empty" : RoffQuoted(row.default_text);
    t += ")\"\n";
    t += RoffLines(RoffSentence(row.meaning));
  }
  return t;
}

// ---- The documents ----------------------------------------------------------

constexpr Format kFormats[] = {
    {"<!-- settings-table -->", "<!-- /settings-table -->", MarkdownTable},
    {".\\\" settings-table", ".\\\" /settings-table", RoffTable},
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "portlark-settings-docs: %s\n", message.c_str());
  return 1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The document with its table rewritten, or nullopt (and *error) when its
// markers are missing, repeated or out of order.
std::optional<std::string> Rewrite(const std::string& document, std::string* error) {
  const std::vector<std::string> lines = Lines(document);
  for (const Format& f : kFormats) {
    std::vector<size_t> begins, ends;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == f.begin) begins.push_back(i);
      if (lines[i] == f.end) ends.push_back(i);
    }
    if (begins.empty() && ends.empty()) continue;
    if (begins.size() != 1 || ends.size() != 1 || ends[0] < begins[0]) {
      *error = "needs one line \"" + std::string(f.begin) + "\" and, below it, one line \"" +
               std::string(f.end) + "\"";
      return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i <= begins[0]; ++i) out += lines[i] + '\n';
    out += f.table();
    for (size_t i = ends[0]; i < lines.size(); ++i) out += lines[i] + '\n';
    return out;
  }
  *error = "has no settings-table markers";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return Fail("usage: portlark-settings-docs DOCUMENT [OUTPUT]");
  const std::filesystem::path input = argv[1];
  const std::filesystem::path output = argc == 3 ? argv[2] : argv[1];

  std::ifstream in(input, std::ios::binary);
  if (!in.is_open()) return Fail("cannot read " + input.string());
  const std::string document{std::istreambuf_iterator<char>(in), {}};
  if (!document.empty() && document.back() != '\n') {
    return Fail(input.string() + " does not end in a line feed");
  }
  std::string error;
  const std::optional<std::string> rewritten = Rewrite(document, &error);
  if (!rewritten) return Fail(input.string() + " " + error);

  std::filesystem::path temporary = output;
  temporary += ".settings-docs.tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << *rewritten;
  out.close();
  std::error_code ec;
  if (!out) {
    std::filesystem::remove(temporary, ec);
    return Fail("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    const std::string reason = ec.message();
    std::filesystem::remove(temporary, ec);
    return Fail("cannot replace " + output.string() + ": " + reason);
  }
  return 0;
}
