// Where two texts differ, as a failed equality of texts shows it: a line
// diff for texts of several lines, a window around the first difference
// for long ones.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorbel::harness {

// "\n diff (- left, + right), first difference at line N:" and the lines
// from the first that differs to the last, with up to three lines of
// context each side, each numbered on its own side.
[[nodiscard]] std::string line_diff(std::string_view left, std::string_view right);

// About 20 bytes of `text` each side of `at`, cut at whole UTF-8 sequences,
// quoted, with "..." where text goes unshown.
[[nodiscard]] std::string text_window(std::string_view text, std::size_t at);

}  // namespace quorbel::harness
