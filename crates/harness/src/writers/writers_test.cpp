// The JSON and XML writers: exact escapes, and XML that a real parser reads
// back to what was written.
#include <expat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "abrupt/safe_text.hpp"
#include "quorbel/harness.hpp"
#include "reporters/text_report.hpp"
#include "writers/json_writer.hpp"
#include "writers/xml_writer.hpp"

namespace {

using namespace std::string_view_literals;

std::string json_string(std::string_view text) {
  std::string out;
  quorbel::harness::append_json_string(out, text);
  return out;
}

QB_TEST_CASE(writers_json_escapes_quotes_controls_and_invalid_utf8) {
  QB_ASSERT_EQ(json_string(R"(a"b\c)"), R"("a\"b\\c")");
  QB_ASSERT_EQ(json_string("l1\nl2\r\t"), R"("l1\nl2\r\t")");
  QB_ASSERT_EQ(json_string("\x01\x1f\x7f\0"sv), R"("\u0001\u001f\u007f\u0000")");
  QB_ASSERT_EQ(json_string("ok \xff \xc0\xaf caf\u00e9"),
               "\"ok \\ufffd \\ufffd\\ufffd caf\u00e9\"");
}

QB_TEST_CASE(writers_json_line_keeps_field_order) {
  quorbel::harness::JsonLine line;
  line.field("type", "suite").field("count", std::uint64_t{3}).field("flag", false);
  line.seconds("exec_time", 0.25);
  QB_ASSERT_EQ(line.finish(),
               R"({ "type": "suite", "count": 3, "flag": false, "exec_time": 0.25 })");
  QB_ASSERT_EQ(line.field("next", "x").finish(), R"({ "next": "x" })");
}

// What expat saw: element names, attribute values and character data.
struct Parsed {
  bool ok = false;
  std::vector<std::string> elements;
  std::vector<std::string> attributes;
  std::string text;
};

Parsed parse_xml(const std::string& document) {
  Parsed parsed;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &parsed);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* seen = static_cast<Parsed*>(data);
        seen->elements.emplace_back(name);
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          seen->attributes.emplace_back(attributes[i + 1]);
        }
      },
      [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    static_cast<Parsed*>(data)->text.append(text, static_cast<std::size_t>(length));
  });
  parsed.ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

// Character data without the indentation between elements.
std::string without_layout(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
  return text;
}

QB_TEST_CASE(writers_xml_round_trips_markup_and_survives_any_bytes) {
  const std::string awkward = "line 1\nline <2> & \"3\" 'four'\ttab\rcr";
  quorbel::harness::XmlWriter xml;
  xml.open("root").attribute("value", awkward);
  xml.open("child").text(awkward).close();
  xml.open("empty").close();
  const Parsed parsed = parse_xml(std::move(xml).finish());
  QB_ASSERT(parsed.ok);
  QB_ASSERT_EQ(parsed.elements, (std::vector<std::string>{"root", "child", "empty"}));
  QB_ASSERT_EQ(parsed.attributes, std::vector<std::string>{awkward});
  QB_ASSERT(parsed.text.find(awkward) != std::string::npos);

  // Characters XML cannot carry come out as escapes; the document still parses.
  quorbel::harness::XmlWriter hostile;
  hostile.open("r").attribute("a", "\x01\xff\0]]>"sv).text("\x02\x1b[31m\xc0\xaf]]>\uffff"sv);
  const Parsed survived = parse_xml(std::move(hostile).finish());
  QB_ASSERT(survived.ok);
  QB_ASSERT_EQ(survived.attributes, std::vector<std::string>{"\\u{1}\uFFFD\\0]]>"});
  QB_ASSERT_EQ(without_layout(survived.text), "\\u{2}\\u{1b}[31m\uFFFD\uFFFD]]>\\u{ffff}");
}

// What `write` wrote through a SafeText, read back from a pipe.
template <class Write>
std::string safe_text(Write write) {
  int ends[2];
  QB_ASSERT(::pipe(ends) == 0);
  {
    quorbel::harness::SafeText text(ends[1]);
    write(text);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  return out;
}

// The signal-safe writer escapes exactly as the JSON and XML writers do (a
// report's abrupt end must read as its ordinary lines do), and writes
// numbers and seconds without any library.
QB_TEST_CASE(writers_safe_text_escapes_as_the_writers_do) {
  for (const std::string_view text : {"plain"sv, "a\"b\\c"sv, "<&>\"'"sv, "l1\nl2\r\t"sv,
                                      "\x01\x1f\x7f\0"sv, "ok \xff \xc0\xaf caf\u00e9 \uffff"sv}) {
    QB_CONTEXT("text: ", quorbel::harness::printable_text(text));
    const std::string json = json_string(text);
    QB_ASSERT_EQ(safe_text([&](auto& out) { out.json(text); }), json.substr(1, json.size() - 2));
    quorbel::harness::XmlWriter xml(quorbel::harness::XmlWriter::Fragment{});
    std::string element = std::move(xml.open("a").attribute("v", text)).finish();
    QB_ASSERT_EQ(safe_text([&](auto& out) { out.xml(text); }),
                 element.substr(6, element.size() - 6 - 4));  // <a v=" and "/>\n
  }
  QB_ASSERT_EQ(safe_text([](auto& out) {
                 out.number(0) << ' ';
                 out.number(18446744073709551615u) << ' ';
                 out.seconds(1'234'567'890, 3) << ' ';
                 out.seconds(5, 6) << ' ';
                 out.seconds(999'600'000, 3) << ' ';
                 out.seconds(2'500'000'000, 0);
               }),
               "0 18446744073709551615 1.235 0.000000 1.000 3");
}

// Text whose escaped form would pass what XML parsers take keeps its
// beginning and end; anything shorter stays as it is.
QB_TEST_CASE(writers_fitted_xml_text_stays_within_what_parsers_take) {
  using quorbel::harness::fitted_for_xml;
  QB_ASSERT_EQ(fitted_for_xml("small <text>", 100), "small <text>");
  const std::string controls = "head" + std::string(2'000'000, '\x01') + "caf\u00e9";
  const std::string fitted = fitted_for_xml(controls, quorbel::harness::kMaxXmlText);
  QB_ASSERT(fitted.starts_with("head\x01"));
  QB_ASSERT(
      fitted.ends_with("\x01"
                       "caf\u00e9"));
  QB_ASSERT(fitted.find(" bytes left out ...]\n") != std::string::npos);
  quorbel::harness::XmlWriter xml;
  const std::string document = std::move(xml.open("r").text(fitted)).finish();
  QB_ASSERT_LE(document.size(), quorbel::harness::kMaxXmlText + 100);
  QB_ASSERT(parse_xml(document).ok);
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
