/*
 * Hands the whole XML text to expat in one call and builds the document from its callbacks. They
 * share one Reading, passed as user data: the start handler records an element and pushes its
 * name, the end handler pops it, and the text handler looks at the stack to tell whose text it
 * has. The result is given out only when the whole parse succeeds.
 */
#include "test_support/junit_reader.hpp"

#include <expat.h>

namespace quorbel::test_support {
namespace {

struct Reading {
  JunitDocument document;
  std::vector<std::string> open;  // the elements open at this point
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reading = *static_cast<Reading*>(data);
  const std::string element = name;
  reading.document.elements.push_back(element);
  std::map<std::string, std::string> values;
  // expat passes names and values alternating in one array that ends with a null.
  for (int i = 0; attributes[i] != nullptr; i += 2) values[attributes[i]] = attributes[i + 1];
  if (element == "testsuite") {
    reading.document.suite = values;
  } else if (element == "testcase") {
    reading.document.cases.push_back({.attributes = values});
  } else if (!reading.open.empty() && reading.open.back() == "testcase") {
    JunitCase& test = reading.document.cases.back();
    test.children.push_back(element);
    if (const auto message = values.find("message"); message != values.end()) {
      // With two children of one name the later message replaces the earlier, while their texts
      // are joined.
      test.messages[element] = message->second;
    }
  }
  reading.open.push_back(element);
}

void on_end(void* data, const XML_Char*) {
  static_cast<Reading*>(data)->open.pop_back();
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& reading = *static_cast<Reading*>(data);
  // The entry below the top is the parent, so only text directly inside a child of a testcase is
  // kept.
  if (reading.open.size() >= 2 && reading.open[reading.open.size() - 2] == "testcase") {
    // Appended because expat may deliver one stretch of text in several calls.
    reading.document.cases.back().texts[reading.open.back()].append(
        text, static_cast<std::size_t>(length));
  }
}

}  // namespace

const JunitCase* JunitDocument::find(std::string_view name) const {
  for (const JunitCase& test : cases) {
    if (const auto found = test.attributes.find("name");
        found != test.attributes.end() && found->second == name) {
      return &test;
    }
  }
  return nullptr;
}

std::optional<JunitDocument> read_junit(std::string_view xml) {
  Reading reading;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, &on_start, &on_end);
  XML_SetCharacterDataHandler(parser, &on_text);
  // The final 1 says no more input follows, so an element left open is an error.
  const bool parsed =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!parsed) return std::nullopt;
  return std::move(reading.document);
}

}  // namespace quorbel::test_support
