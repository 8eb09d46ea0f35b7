// The JSON and XML writers: exact escapes, and XML that a real parser reads
// back to what was written.
#include <expat.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "harness/writers/json_writer.hpp"
#include "harness/writers/xml_writer.hpp"

namespace {

using namespace std::string_view_literals;

std::string json_string(std::string_view text) {
  std::string out;
  quorbel::harness::append_json_string(out, text);
  return out;
}

void writers_json_escapes_quotes_controls_and_invalid_utf8() {
  QB_ASSERT_EQ(json_string(R"(a"b\c)"), R"("a\"b\\c")");
  QB_ASSERT_EQ(json_string("l1\nl2\r\t"), R"("l1\nl2\r\t")");
  // The sv suffix keeps the trailing NUL in the text; a plain literal would end before it.
  QB_ASSERT_EQ(json_string("\x01\x1f\x7f\0"sv), R"("\u0001\u001f\u007f\u0000")");
  // Each invalid byte gets its own replacement: \xff gives one, the overlong pair \xc0\xaf gives
  // two, and the valid é passes through unchanged.
  QB_ASSERT_EQ(json_string("ok \xff \xc0\xaf caf\u00e9"),
               "\"ok \\ufffd \\ufffd\\ufffd caf\u00e9\"");
}

void writers_json_line_keeps_field_order() {
  quorbel::harness::JsonLine line;
  line.field("type", "suite").field("count", std::uint64_t{3}).field("flag", false);
  line.seconds("exec_time", 0.25);
  QB_ASSERT_EQ(line.finish(),
               R"({ "type": "suite", "count": 3, "flag": false, "exec_time": 0.25 })");
  // finish() must also reset the line: the second result holds only the new field, with no leading
  // comma.
  QB_ASSERT_EQ(line.field("next", "x").finish(), R"({ "next": "x" })");
}

// What expat saw: element names, attribute values and character data.
struct Parsed {
  bool ok = false;
  std::vector<std::string> elements;
  std::vector<std::string> attributes;
  std::string text;
};

// Expat takes plain function pointers, so the handlers capture nothing and reach the result
// through the user data pointer.
Parsed parse_xml(const std::string& document) {
  Parsed parsed;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &parsed);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* seen = static_cast<Parsed*>(data);
        seen->elements.emplace_back(name);
        // Expat passes names and values alternately, ended by a null pointer, so the value sits at
        // i + 1.
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          seen->attributes.emplace_back(attributes[i + 1]);
        }
      },
      [](void*, const XML_Char*) {});
  // Expat may split one run of text over several calls, and the text is not null-terminated, hence
  // appending by length.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    static_cast<Parsed*>(data)->text.append(text, static_cast<std::size_t>(length));
  });
  // The final 1 marks the end of input, so a document with unclosed elements fails instead of
  // waiting for more.
  parsed.ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

// Character data without the indentation between elements.
std::string without_layout(std::string text) {
  // This also removes spaces and newlines that belong to the content, so it suits only expected
  // texts without them.
  std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
  return text;
}

void writers_xml_round_trips_markup_and_survives_any_bytes() {
  const std::string awkward = "line 1\nline <2> & \"3\" 'four'\ttab\rcr";
  quorbel::harness::XmlWriter xml;
  xml.open("root").attribute("value", awkward);
  xml.open("child").text(awkward).close();
  xml.open("empty").close();
  const Parsed parsed = parse_xml(std::move(xml).finish());
  QB_ASSERT(parsed.ok);
  QB_ASSERT_EQ(parsed.elements, (std::vector<std::string>{"root", "child", "empty"}));
  // A parser turns raw tabs and newlines in attribute values into spaces, so equality here shows
  // that they were written as character references.
  QB_ASSERT_EQ(parsed.attributes, std::vector<std::string>{awkward});
  // A search rather than equality, because the collected text may also hold layout from around the
  // elements.
  QB_ASSERT(parsed.text.find(awkward) != std::string::npos);

  // Characters XML cannot carry come out as escapes; the document still parses.
  quorbel::harness::XmlWriter hostile;
  // The inputs mix control characters, invalid UTF-8, a NUL, the noncharacter U+FFFF and "]]>",
  // which may not stand literally in character data.
  hostile.open("r").attribute("a", "\x01\xff\0]]>"sv).text("\x02\x1b[31m\xc0\xaf]]>\uffff"sv);
  const Parsed survived = parse_xml(std::move(hostile).finish());
  QB_ASSERT(survived.ok);
  QB_ASSERT_EQ(survived.attributes, std::vector<std::string>{"\\u{1}\uFFFD\\0]]>"});
  QB_ASSERT_EQ(without_layout(survived.text), "\\u{2}\\u{1b}[31m\uFFFD\uFFFD]]>\\u{ffff}");
}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(writers_json_escapes_quotes_controls_and_invalid_utf8),
    QB_TEST(writers_json_line_keeps_field_order),
    QB_TEST(writers_xml_round_trips_markup_and_survives_any_bytes),
};

}  // namespace

QB_TEST_MAIN(kTests)
