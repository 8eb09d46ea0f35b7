// The texts a failure shows of a check's values: a value's debug form, and
// the message values one after another.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "quorbel/harness/check.hpp"

namespace quorbel::harness {

// The form of a value that a failure shows.
inline std::string form_of(Shown value) {
  std::string out;
  value.append(out, value.value);
  return out;
}

// A check's message values, one after another.
inline std::string message_of(ShownValues message) {
  std::string out;
  for (std::size_t i = 0; i < message.count; ++i) {
    message.values[i].append(out, message.values[i].value);
  }
  return out;
}

}  // namespace quorbel::harness
