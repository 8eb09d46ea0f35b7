#include "run/child_arguments.hpp"

#include <utility>

namespace quorbel::harness {
namespace {

std::vector<std::string>& forwarded() {
  static std::vector<std::string>* const arguments = new std::vector<std::string>();
  return *arguments;
}

}  // namespace

void forward_to_children(std::vector<std::string> own_arguments) {
  forwarded() = std::move(own_arguments);
}

std::span<const std::string> arguments_for_children() noexcept {
  return forwarded();
}

}  // namespace quorbel::harness
