// The one caller of the reporter in a run. Workers hand over what happened
// (a test started, retried, turned slow or finished) under the run's lock;
// one thread at a time holds the right to deliver and calls the reporter,
// outside the lock, with everything pending: a worker that hands over a
// result delivers unless another thread is delivering, which then takes it
// along. So results arrive as tests finish, and a long test on one worker
// holds up no other worker's results. While no helper works, the calling
// thread delivers under the lock, which saves a turn of it per test.
//
// The dispatcher also keeps the run's summary, tells of tests that turn
// slow, calls the reporter's heartbeat about once a second (in
// report_until_done, or in watch while the calling thread works) and, at a
// timeout, delivers what was handed over until then and the tests that ran
// out of time, and nothing after.
//
// Its states, under the lock:
//
//   state (flag)     | entered                         | then
//   -----------------+---------------------------------+--------------------------
//   open             | at construction                 | results are handed over
//                    |                                 | and delivered as they come
//   delivering       | take_right, or the calling      | one thread calls the
//   (delivering_)    | thread or the watcher taking    | reporter; the others hand
//                    | the right; left once nothing is | over only
//                    | pending                         |
//   stopped          | take_stop, once, at the run's   | the queue is ended: the
//   (stopped_)       | interrupt (run_stop.hpp); a     | running tests finish and
//                    | --fail-fast failure handed over | are delivered, none starts
//                    | ends the queue the same way     |
//   closed (closed_) | report_until_done: every test   | nothing more is delivered
//                    | done, or a timeout's failures   |
//                    | delivered                       |
//
// deliver_here delivers under the lock from open, without the delivering
// flag: only the calling thread, while no helper works. caller_waiting_ (a
// hint for a wake-up, beside the states) is set while the calling thread
// waits in report_until_done, so that a deliverer that gives up the right
// wakes it.
//
// Thread-safety: the buffers are under the run's lock (run_lock.hpp); the
// reporter and the summary only with the right to deliver.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "abrupt/process_guard.hpp"
#include "abrupt/run_stop.hpp"
#include "reporters/events.hpp"
#include "run/run_config.hpp"
#include "run/run_lock.hpp"
#include "run/selection.hpp"
#include "run/work_queue.hpp"
#include "run/worker_clocks.hpp"
#include "run/worker_pool.hpp"

namespace quorbel::harness {

class Dispatcher {
 public:
  using Clock = std::chrono::steady_clock;

  // What a worker hands over: a test started, retrying, slow or finished.
  struct Event {
    enum class Kind { started, retrying, slow, finished };
    std::size_t index = 0;  // into the selection
    Kind kind = Kind::started;
    std::uint32_t failed_try = 0;  // for retrying: its failure is outcome.message
    bool console_shown = false;    // for slow
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> exec_time;
  };

  // The parts of the run it reads and, at the end, stops.
  struct Parts {
    RunLock& lock;
    WorkQueue& queue;
    WorkerClocks& clocks;
    WorkerPool& pool;
    RunningTests& running;
    const RunStop& stop;
  };

  Dispatcher(const Selection& selection, const RunConfig& config, Reporter& reporter, Parts parts)
      : selection_(selection), config_(config), reporter_(reporter), parts_(parts) {}

  // The run's first and last reports, made while no worker runs.
  void run_started(const RunStarted& event) { reporter_.run_started(event); }
  void run_finished() { reporter_.run_finished(summary_); }
  // Only with the right to deliver, or while no worker runs.
  [[nodiscard]] RunSummary& summary() { return summary_; }

  // Under the lock. The first failure of a --fail-fast run ends the queue.
  void hand_over(const Held& held, Event event) {
    if (config_.fail_fast && event.kind == Event::Kind::finished &&
        event.outcome.status == TestOutcome::Status::failed) {
      parts_.queue.end(held);
    }
    pending_.push_back(std::move(event));
  }
  // The slow event of the test at `index` on `slot`; the console line may
  // have been written by the process guard already.
  [[nodiscard]] Event slow_event(const Held&, std::size_t index, std::size_t slot);
  // Hands over a slow event for every running test past the threshold.
  void find_slow(const Held&, Clock::time_point now);
  // Takes the right to deliver and what is pending into `batch` when no
  // one delivers and something is pending (and the run is not closed).
  [[nodiscard]] bool take_right(const Held&, std::vector<Event>& batch);
  // Whether this thread may deliver under the lock now: nobody delivers
  // and something is pending.
  [[nodiscard]] bool free_to_deliver(const Held&) const {
    return !delivering_ && !closed_ && !pending_.empty();
  }
  // Delivers what is pending, under the lock: only while no helper works.
  void deliver_here(const Held&);
  // The calling thread waits in report_until_done: a new test may bring its
  // next deadline forward.
  [[nodiscard]] bool caller_waits(const Held&) const { return caller_waiting_; }
  [[nodiscard]] bool closed(const Held&) const { return closed_; }
  // The run's stop event (an interrupt, passed on to the children by their
  // tries), taken once: no test is taken any more. Every worker calls it
  // before it takes a test, and the calling thread as it waits.
  void take_stop(const Held& held) {
    if (!stopped_ && parts_.stop.interrupted() != 0) {
      stopped_ = true;
      parts_.queue.end(held);
      parts_.lock.notify_all();
    }
  }

  // With the right to deliver: delivers `batch` and whatever is handed over
  // meanwhile, until nothing is pending, then gives the right up. Takes the
  // lock between batches. Leaves `batch` empty, with its capacity.
  void deliver_while_pending(std::vector<Event>& batch);

  // The calling thread, once it works no more: delivers until every test is
  // done and delivered (or a timeout ends the run), writing out what the
  // reporter holds back about once a second.
  void report_until_done();
  // A helper while the calling thread may be inside a test: until the run
  // is over, writes out what the reporter holds back about once a second,
  // tells of tests that turn slow and delivers what was handed over.
  void watch();

 private:
  // Reports `batch`; only with the right to deliver.
  void deliver(std::vector<Event>& batch);
  // Under the lock, at a timeout: the failures of the tests that ran out
  // of time; no test is taken any more.
  [[nodiscard]] std::vector<Event> take_timed_out(const Held& held, Clock::time_point now);
  [[nodiscard]] bool all_done(const Held& held) const {
    return !parts_.queue.tests_remain(held) && parts_.pool.idle(held);
  }

  const Selection& selection_;
  const RunConfig& config_;
  Reporter& reporter_;
  const Parts parts_;

  // Only with the right to deliver: the thread that set delivering_, or one
  // that holds the lock while delivering_ is clear.
  RunSummary summary_;

  // Under the lock.
  std::vector<Event> pending_;
  bool delivering_ = false;      // a thread holds the right to deliver
  bool closed_ = false;          // the run is over: nothing more is delivered
  bool caller_waiting_ = false;  // the calling thread waits in report_until_done
  bool stopped_ = false;         // the stop event was taken
};

}  // namespace quorbel::harness
