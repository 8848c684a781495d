// The JSON writer's escaping, which must give valid JSON (RFC 8259) whatever
// bytes a settings file holds, and the punctuation it places itself.
#include "mqtt/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace portlark {
namespace {

TEST(JsonWriter, QuotesEveryTextAsValidJson) {
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "kg", R"("kg")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"solidus and DEL stay", "a/b\x7f", "\"a/b\x7f\""},
      {"controls as \\u00XX, never the short forms", "\n\t\r\b\f\x01\x1f",
       R"("\u000a\u0009\u000d\u0008\u000c\u0001\u001f")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"UTF-8 kept", "\xC2\xB0\x43 K\xC3\xBC\x63he \xE2\x80\xA8 \xF0\x9F\x98\x80",
       "\"\xC2\xB0\x43 K\xC3\xBC\x63he \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      {"Latin-1", "\xB0\x43", R"("\u00b0C")"},
      // One byte that is not UTF-8 makes the whole text Latin-1: the UTF-8
      // before it is read byte by byte too, rather than half and half.
      {"UTF-8 then a stray byte", "\xC2\xB0\xFF", R"("\u00c2\u00b0\u00ff")"},
      {"overlong slash", "\xC0\xAF", R"("\u00c0\u00af")"},
      {"surrogate", "\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
      {"cut sequence", "x\xE2\x82", R"("x\u00e2\u0082")"},
      {"Latin-1 with a quote and a control", "\"\xE9\n", R"("\"\u00e9\u000a")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonWriter::Quoted(c.text), c.json);
    EXPECT_EQ(JsonWriter().String(c.text).text(), c.json);
  }
}

TEST(JsonWriter, PlacesCommasAndColonsAtEveryDepth) {
  JsonWriter json;
  json.BeginObject().Key("a").String("1").Key("list").BeginArray();
  json.String("x").BeginObject().EndObject().BeginArray().EndArray().String("y").EndArray();
  json.Key("empty").BeginObject().EndObject().Key("k\"ey").String("v").EndObject();
  EXPECT_EQ(json.text(), R"({"a":"1","list":["x",{},[],"y"],"empty":{},"k\"ey":"v"})");
}

}  // namespace
}  // namespace portlark
