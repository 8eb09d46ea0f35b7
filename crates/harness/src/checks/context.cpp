/*
 * Keeps a linked list of context scopes for each thread, pushed on entry and popped on exit, and
 * renders it outermost first onto a failure message.
 */
#include "quorbel/harness/context.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quorbel::harness {
namespace {

// This thread's innermost context scope.
thread_local const ContextNode* innermost_context = nullptr;

}  // namespace

void enter_context(ContextNode& node) noexcept {
  node.outer = innermost_context;
  innermost_context = &node;
}

// Scopes must be left in reverse order of entry, since this makes node.outer the innermost again.
void leave_context(const ContextNode& node) noexcept {
  innermost_context = node.outer;
}

void append_context_lines(std::string& message) {
  std::vector<const ContextNode*> scopes;
  for (const ContextNode* node = innermost_context; node != nullptr; node = node->outer) {
    scopes.push_back(node);
  }
  std::ranges::reverse(scopes);
  for (const ContextNode* node : scopes) {
    message += "\ncontext at ";
    message += node->where.file_name();
    message += ':' + std::to_string(node->where.line()) + ':' +
               std::to_string(node->where.column()) + ": ";
    ContextLine line(message);
    // Values are formatted here, so they show their state at this moment.
    node->write(*node, line);
  }
}

}  // namespace quorbel::harness
