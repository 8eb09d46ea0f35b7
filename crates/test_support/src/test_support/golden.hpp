// Golden files: expected reports kept as files beside the tests that check
// them, compared byte for byte after the harness's masking.
//
// Set QUORBEL_UPDATE_GOLDEN=1 in the environment to write what the tests see
// as the new golden files (then review the diff).
//
// Thread-safety: each call is independent; tests that update the same file
// concurrently race.
#pragma once

#include <string>
#include <string_view>

namespace quorbel::test_support {

// Returns the text of the golden file `directory/name`. With
// QUORBEL_UPDATE_GOLDEN set to a value other than "" or "0", first replaces
// the file's contents by `actual`. Throws std::runtime_error when the file
// cannot be read or written.
[[nodiscard]] std::string golden(std::string_view directory, std::string_view name,
                                 std::string_view actual);

}  // namespace quorbel::test_support
