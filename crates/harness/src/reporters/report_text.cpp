/*
 * Turns seconds and escaped text into the forms the report's Output takes; the json and xml steps
 * share one scratch string, which each empties first because the helpers append to it.
 */
#include "reporters/report_text.hpp"

#include "reporters/text_forms.hpp"
#include "writers/json_writer.hpp"
#include "writers/xml_writer.hpp"

namespace quorbel::harness {

ReportText& ReportText::seconds(std::int64_t ns, int decimals) {
  out_ << seconds_text(std::chrono::nanoseconds(ns), decimals);
  return *this;
}

ReportText& ReportText::json_seconds(std::int64_t ns) {
  scratch_.clear();
  append_json_seconds(scratch_,
                      std::chrono::duration<double>(std::chrono::nanoseconds(ns)).count());
  out_ << scratch_;
  return *this;
}

ReportText& ReportText::xml(std::string_view text) {
  scratch_.clear();
  append_xml_attribute(scratch_, text);
  out_ << scratch_;
  return *this;
}

ReportText& ReportText::json(std::string_view text) {
  scratch_.clear();
  append_json_string(scratch_, text);
  // The quotes around the string are dropped, since the caller writes its own: a"b is appended as
  // "a\"b" and goes out as a\"b.
  out_ << std::string_view(scratch_).substr(1, scratch_.size() - 2);
  return *this;
}

}  // namespace quorbel::harness
