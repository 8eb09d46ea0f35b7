// A reader of JUnit documents for tests, on a real XML parser (expat): the
// document must be well formed, and what consumers read of it is kept.
//
// Thread-safety: pure function.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::test_support {

struct JunitCase {
  std::map<std::string, std::string> attributes;  // name, classname, time
  std::vector<std::string> children;              // element names, in order
  std::map<std::string, std::string> texts;       // character data by child element
  std::map<std::string, std::string> messages;    // message attribute by child element
};

struct JunitDocument {
  std::vector<std::string> elements;         // every element name, in document order
  std::map<std::string, std::string> suite;  // the (last) testsuite's attributes
  std::vector<JunitCase> cases;

  // The testcase named `name`, or nullptr.
  [[nodiscard]] const JunitCase* find(std::string_view name) const;
};

// The document `xml` as read, or nothing when it is not well-formed XML.
[[nodiscard]] std::optional<JunitDocument> read_junit(std::string_view xml);

}  // namespace quorbel::test_support
