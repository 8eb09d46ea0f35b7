// A small writer for well-formed XML documents.
//
//   XmlWriter xml;
//   xml.open("testsuite").attribute("tests", "3");
//   xml.open("testcase").attribute("name", name).close();
//   xml.close();
//   out << std::move(xml).finish();
//
// Markup characters are escaped; characters that XML 1.0 cannot carry at all
// (control characters other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) are written as the quoted form writes them (NUL as \0, the others
// as \u{hex}), and bytes that are not valid UTF-8 as U+FFFD, so any input
// gives a document that parses.
//
// Thread-safety: a value type; one writer per thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::harness {

class XmlWriter {
 public:
  // A document, from its XML declaration.
  XmlWriter();
  // A fragment of a document, for elements `depth` levels deep: each on a
  // line of its own, indented as the document would indent them.
  struct Fragment {
    std::size_t depth = 0;
  };
  explicit XmlWriter(Fragment fragment);

  // Starts element `name`; attributes may follow until text or a child.
  XmlWriter& open(std::string_view name);
  XmlWriter& attribute(std::string_view name, std::string_view value);
  XmlWriter& text(std::string_view content);
  // Ends the innermost open element.
  XmlWriter& close();
  // Markup that a fragment writer made, for the depth the writer is at.
  XmlWriter& raw(std::string_view markup);

  // Closes every open element and returns the document (with a line break
  // at its end) or the fragment (without).
  [[nodiscard]] std::string finish() &&;

 private:
  void end_start_tag();
  void indent();

  std::string out_;
  std::vector<std::string> open_;
  std::size_t base_ = 0;  // the depth of a fragment
  bool in_start_tag_ = false;
  bool has_text_ = false;
};

// `text` cut, where its escaped form would take more than `most` bytes, to
// its beginning and end with a line "[... N bytes left out ...]" between
// them, so that its escaped form fits. XML parsers refuse a text node or
// attribute past a limit of their own (libxml2: 10,000,000 bytes).
[[nodiscard]] std::string fitted_for_xml(std::string_view text, std::size_t most);

// Appends `value` escaped as an attribute value (which also serves as
// element text).
void append_xml_attribute(std::string& out, std::string_view value);

// What the JUnit document allows a text or attribute value, escaped.
inline constexpr std::size_t kMaxXmlText = 9'000'000;

}  // namespace quorbel::harness
