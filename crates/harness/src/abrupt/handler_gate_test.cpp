// The gate between a report's keeper and its handlers: a borrow is had at
// once or not at all, and a change that begins during it waits for its end;
// an ending take waits for a borrow to end.
#include "abrupt/handler_gate.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "quorbel/harness.hpp"

namespace {

using quorbel::harness::HandlerGate;
using namespace std::chrono_literals;

QB_TEST_CASE(gate_borrow_is_refused_while_the_keeper_changes) {
  HandlerGate gate;
  QB_ASSERT(gate.borrow());
  QB_ASSERT(!gate.borrow());  // one borrower at a time
  gate.give_back();
  {
    const HandlerGate::Changing changing(gate);
    QB_ASSERT(!gate.borrow());  // a handler on the keeper's own thread
  }
  QB_ASSERT(gate.borrow());
  QB_ASSERT(!gate.take_for_handler(5));  // an ending take waits for the borrow, so long
  gate.give_back();
  QB_ASSERT(gate.take_for_handler(0));
  QB_ASSERT(!gate.borrow());  // the process is ending: the state stays the ending handler's
}

QB_TEST_CASE(gate_change_waits_for_the_borrow_to_end) {
  HandlerGate gate;
  QB_ASSERT(gate.borrow());
  std::atomic<bool> changed{false};
  std::thread keeper([&] {
    const HandlerGate::Changing changing(gate);
    changed = true;
  });
  std::this_thread::sleep_for(20ms);
  QB_CHECK(!changed.load());
  gate.give_back();
  keeper.join();
  QB_CHECK(changed.load());
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
