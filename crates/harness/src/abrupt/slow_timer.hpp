// The process guard's slow-test timer: while every worker is inside a test,
// no thread is free to tell the reporters of a test that turns slow, so a
// timer signal shows it on the console's report instead (through
// AbruptEnding::show_slow_from_handler), once per test, by the rule of the
// running-tests table (find_slow, on Slot::shown_slow).
//
// Thread-safety: one timer at a time, started and stopped by the guard's
// owner; the handler runs on any thread of the process that started it,
// and does nothing in a process forked from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "abrupt/abrupt_end.hpp"
#include "abrupt/running_tests.hpp"

namespace quorbel::harness {

// Starts the timer over `tests`, for tests past `after_ns`, which `console`
// shows as running for over `seconds`; both must outlive the timer. Whether
// it started (not when the program handles the timer's signal itself).
bool start_slow_timer(RunningTests& tests, AbruptEnding& console, std::int64_t after_ns,
                      std::string_view seconds) noexcept;
// Stops it, if it runs.
void stop_slow_timer() noexcept;

}  // namespace quorbel::harness
