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

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::harness {

class XmlWriter {
 public:
  XmlWriter();

  // Starts element `name`; attributes may follow until text or a child.
  XmlWriter& open(std::string_view name);
  XmlWriter& attribute(std::string_view name, std::string_view value);
  XmlWriter& text(std::string_view content);
  // Ends the innermost open element.
  XmlWriter& close();

  // Closes every open element and returns the document.
  [[nodiscard]] std::string finish() &&;

 private:
  void end_start_tag();
  void indent();

  std::string out_;
  std::vector<std::string> open_;
  bool in_start_tag_ = false;
  bool has_text_ = false;
};

}  // namespace quorbel::harness
