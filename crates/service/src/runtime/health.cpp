/*
 * Answers the health query with constant texts, whatever a runtime's state.
 */
#include "quorbel/service/runtime/health.hpp"

namespace quorbel::runtime {

StatusReport health() noexcept {
  return {status_ok, service_name};
}

}  // namespace quorbel::runtime
