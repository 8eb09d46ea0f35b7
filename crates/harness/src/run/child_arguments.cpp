/*
 * Keeps the run's own options for the process's lifetime and builds from them the argument list of
 * each child started anew.
 */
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

ChildCommand::ChildCommand(std::string executable, std::string_view name) {
  words_.push_back(std::move(executable));
  words_.insert(words_.end(), forwarded().begin(), forwarded().end());
  words_.emplace_back("--isolated-child");
  words_.emplace_back("--");
  words_.emplace_back(name);
  // Pointers are taken once words_ is complete, because its growth could move the strings they
  // point into.
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

}  // namespace quorbel::harness
