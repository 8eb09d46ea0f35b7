// The text a report's normal ending is written in: the operations of
// SafeText (abrupt/safe_text.hpp), which an abrupt ending writes through,
// onto the report's Output, so that one template writes both endings (see
// endings.hpp). Its numbers, seconds and escapes are those of the normal
// writers (XmlWriter, JsonLine).
//
// Thread-safety: as the Output it writes to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "writers/output.hpp"

namespace quorbel::harness {

class ReportText {
 public:
  explicit ReportText(Output& out) : out_(out) {}

  ReportText& operator<<(std::string_view text) {
    out_ << text;
    return *this;
  }
  ReportText& operator<<(char c) {
    out_ << c;
    return *this;
  }
  ReportText& number(std::uint64_t value) {
    out_ << value;
    return *this;
  }
  // `ns` nanoseconds as seconds with `decimals` decimals.
  ReportText& seconds(std::int64_t ns, int decimals);
  // `ns` nanoseconds as seconds, as the json format writes them.
  ReportText& json_seconds(std::int64_t ns);
  // `text` escaped as an XML attribute value, and as a JSON string's
  // content.
  ReportText& xml(std::string_view text);
  ReportText& json(std::string_view text);

 private:
  Output& out_;
  std::string scratch_;
};

}  // namespace quorbel::harness
