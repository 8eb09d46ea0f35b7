// The service's identity and its health report.
//
// A StatusReport refers to constant text only: building or copying one never
// allocates, and it stays valid for the whole run of the program.
//
// Thread-safety: health() reads no state; call it from any thread.
#pragma once

#include <string_view>

namespace quorbel::runtime {

// The service's one fixed name.
inline constexpr std::string_view service_name = "quorbel-service";

// The status words: the whole vocabulary of StatusReport::status.
inline constexpr std::string_view status_ok = "ok";
inline constexpr std::string_view status_starting = "starting";

struct StatusReport {
  std::string_view status;   // status_ok or status_starting
  std::string_view service;  // always service_name
};

// The health endpoint: the service is up. Looks at no state, cannot fail, and
// returns the same two texts on every call.
[[nodiscard]] StatusReport health() noexcept;

}  // namespace quorbel::runtime
