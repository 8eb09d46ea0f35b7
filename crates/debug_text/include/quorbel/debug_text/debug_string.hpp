// The debug form of a value as a std::string of its own, and written to a
// stream: debug_form.hpp's forms for code that has <string> at hand (the
// harness's sources, a type's own qb_debug_form). Kept apart so that the
// header every test file reaches compiles no std::string.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <ostream>
#include <string>

#include "quorbel/debug_text/debug_form.hpp"

namespace quorbel::debug_text {

// Returns the debug form of `value`.
template <class T>
[[nodiscard]] std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Writes the debug form of `value` to `out`.
template <class T>
void write_debug(std::ostream& out, const T& value) {
  out << debug_string(value);
}

}  // namespace quorbel::debug_text
