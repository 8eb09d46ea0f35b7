// What a report's abrupt ending reads (its counts, the markup it keeps), held
// so that the reporter can change it only through change(), inside its
// Output's handler gate (abrupt/handler_gate.hpp): a handler that takes the
// output over then sees the state whole, never halfway through a change.
// Reading needs no gate. The gate itself is Output's and private: there is
// no other way for a reporter to hold it, and code that changes the state
// otherwise does not compile (crates/harness/tests/report_state_gate.cpp is built to show it).
//
// Thread-safety: as its Output; change() on the reporting thread, read by
// that thread or by a handler that took the output over.
#pragma once

#include <utility>

#include "abrupt/handler_gate.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {

template <class State>
class ReportState {
 public:
  explicit ReportState(Output& out) noexcept : out_(out) {}
  ReportState(const ReportState&) = delete;
  ReportState& operator=(const ReportState&) = delete;

  [[nodiscard]] const State& get() const noexcept { return state_; }
  [[nodiscard]] const State* operator->() const noexcept { return &state_; }

  // Calls `change(state)` inside the gate (nested calls share one hold);
  // what it writes to the output belongs to the same change.
  template <class Change>
  decltype(auto) change(Change&& change) {
    const HandlerGate::Changing held(out_.gate_);
    return std::forward<Change>(change)(state_);
  }

  // For a handler that borrowed the output (Output::borrow_for_handler) and
  // so holds the gate itself: the state, to change while it holds it.
  [[nodiscard]] State& borrowed_by_handler() noexcept { return state_; }

  [[nodiscard]] Output& out() const noexcept { return out_; }

 private:
  Output& out_;
  State state_{};
};

}  // namespace quorbel::harness
