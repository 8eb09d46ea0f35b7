// GitHub Actions workflow commands for failed tests: one
// `::error file=PATH,line=L,col=C,title=NAME::MESSAGE` line per failed check
// of a test's report, so that the workflow's summary and the pull request
// point at the check. A report without a check position (an exception, a
// status) gives one `::error title=NAME::REPORT`. A test's notes give one
// `::notice file=PATH,line=L,col=C,title=NAME::TEXT` each, whatever its
// result.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reporters/events.hpp"

namespace quorbel::harness {

// The workflow commands for the failure `report` of test `name`, each
// without its line break. PATH is the check's file with `/` separators.
[[nodiscard]] std::vector<std::string> annotations_of(std::string_view name,
                                                      std::string_view report);

// The notice commands for the notes of test `name`.
[[nodiscard]] std::vector<std::string> note_annotations(std::string_view name,
                                                        const std::vector<TestNote>& notes);

// A workflow command's message: `%`, CR and LF escaped.
[[nodiscard]] std::string annotation_data(std::string_view text);
// A workflow command's property value: as data, and `:` and `,` too.
[[nodiscard]] std::string annotation_property(std::string_view text);

}  // namespace quorbel::harness
