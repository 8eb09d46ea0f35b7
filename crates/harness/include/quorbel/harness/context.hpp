// Context for failures: QB_CONTEXT(values...) adds a line to every failed
// check inside its scope, fatal or not.
//
//   for (const Row& row : kRows) {
//     QB_CONTEXT("row ", row.name, ": ", row.input);
//     QB_CHECK_EQ(parse(row.input), row.expected);
//   }
//
// shows, under a failure's message, `context at FILE:LINE:COLUMN: row
// empty: ""`: where the QB_CONTEXT stands (so that a helper called from
// several places shows which call failed), then the values one after
// another, text as it stands, anything else in its debug form. Nested
// scopes give one line each, innermost last.
//
// Nothing is formatted unless a check fails: a scope keeps references to
// what its values name and writes them at the failure, so a variable shows
// the value it has then, and a temporary in the list is made anew then.
// Entering and leaving a scope costs two calls and no allocation.
//
// Thread-safety: scopes belong to the thread that enters them.
#pragma once

#include <iosfwd>  // std::string, declared
#include <type_traits>

#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/harness/source_location.hpp"

namespace quorbel::harness {

// Appends one value as a context line or a check's message writes it: text
// as it stands, anything else in its debug form.
template <class Value>
void append_written(std::string& out, const Value& value) {
  if constexpr (std::is_convertible_v<const Value&, debug_text::TextView> &&
                !std::is_null_pointer_v<Value>) {
    debug_text::append_text(out, debug_text::TextView(value));
  } else {
    debug_text::append_debug(out, value);
  }
}

// Where a scope's line is written.
class ContextLine {
 public:
  explicit ContextLine(std::string& out) : out_(out) {}

  template <class... Values>
  void write(const Values&... values) {
    (append_written(out_, values), ...);
  }

 private:
  std::string& out_;
};

// One scope on the thread's stack of scopes.
struct ContextNode {
  const ContextNode* outer = nullptr;
  void (*write)(const ContextNode& node, ContextLine& line) = nullptr;
  SourceLocation where;
};

// Pushes `node` on this thread's stack; pops it.
void enter_context(ContextNode& node) noexcept;
void leave_context(const ContextNode& node) noexcept;

// Appends one "\ncontext at FILE:LINE:COLUMN: ..." line per scope in force
// on this thread, outermost first.
void append_context_lines(std::string& message);

// The scope of one QB_CONTEXT: its writer is a lambda that names the values.
template <class Writer>
class ContextScope : ContextNode {
 public:
  ContextScope(SourceLocation at, Writer writer) : writer_(writer) {
    ContextNode::where = at;
    ContextNode::write = [](const ContextNode& node, ContextLine& line) {
      static_cast<const ContextScope&>(node).writer_(line);
    };
    enter_context(*this);
  }
  ~ContextScope() { leave_context(*this); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Writer writer_;
};

// Where a QB_CONTEXT stands: its first token, as a check's (see check.hpp).
struct ContextSite {
  SourceLocation where;
  constexpr ContextSite(CallerLocation at = QB_SOURCE_LOCATION_HERE) noexcept : where(at) {}
};

// (Made by a function: clang before 17 deduces no aggregate's arguments.)
template <class Writer>
ContextScope<Writer> operator|(ContextSite site, Writer writer) {
  return {site.where, writer};
}

}  // namespace quorbel::harness

#define QB_CONTEXT_NAME2(counter) qb_context_##counter
#define QB_CONTEXT_NAME(counter) QB_CONTEXT_NAME2(counter)
#define QB_CONTEXT \
  const auto QB_CONTEXT_NAME(__COUNTER__) = ::quorbel::harness::ContextSite{} | QB_CONTEXT_WRITER
#define QB_CONTEXT_WRITER(...) \
  [&](::quorbel::harness::ContextLine& qb_line) { qb_line.write(__VA_ARGS__); }
