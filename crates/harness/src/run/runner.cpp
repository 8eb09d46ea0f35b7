#include "run/runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/recorded_failures.hpp"
#include "checks/shared_fixtures.hpp"
#include "quorbel/harness/exit_status.hpp"
#include "run/attempts.hpp"
#include "run/dispatcher.hpp"
#include "run/fork_server.hpp"
#include "run/listeners.hpp"
#include "run/run_lock.hpp"
#include "run/work_queue.hpp"
#include "run/worker_clocks.hpp"
#include "run/worker_pool.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {
namespace {

using Clock = std::chrono::steady_clock;
using Event = Dispatcher::Event;

// Tells of a failed try that another follows, and restarts the try's clock
// for the timeout.
class RetryEvents final : public RetryListener {
 public:
  RetryEvents(RunLock& lock, Dispatcher& dispatcher, WorkerClocks& clocks, bool timeout,
              std::size_t index, std::size_t slot)
      : lock_(lock),
        dispatcher_(dispatcher),
        clocks_(clocks),
        timeout_(timeout),
        index_(index),
        slot_(slot) {}

  void retrying(std::uint32_t failed_try, const std::vector<std::string>& reports) override {
    std::vector<Event> batch;
    {
      const Held held(lock_);
      dispatcher_.hand_over(held, {.index = index_,
                                   .kind = Event::Kind::retrying,
                                   .failed_try = failed_try,
                                   .outcome = {TestOutcome::Status::failed, reports.back()}});
      if (timeout_) clocks_.retried(held, slot_, Clock::now(), reports);
      if (!dispatcher_.take_right(held, batch)) return;
    }
    dispatcher_.deliver_while_pending(batch);
  }

 private:
  RunLock& lock_;
  Dispatcher& dispatcher_;
  WorkerClocks& clocks_;
  const bool timeout_;
  const std::size_t index_;
  const std::size_t slot_;
};

// The failures of checks on threads of no test that no test took, as the
// run's faults.
void add_unowned_faults(std::vector<RunFault>& faults) {
  for (std::string& report : take_unowned_reports()) {
    faults.push_back({"(check on a thread of no test)", std::move(report)});
  }
}

// Failures on threads of no test that no test took are the run's, and so
// are those of the shared fixtures' tear-down after them.
void take_stray_faults(std::vector<RunFault>& faults, RunSummary& summary) {
  give_strays_to_next_test(false);
  name_running_tests_with(nullptr, nullptr);
  add_unowned_faults(faults);
  for (FailedTearDown& failed : tear_down_shared_fixtures()) {
    Output(STDERR_FILENO) << "error: shared fixture " << failed.fixture << " (used by "
                          << failed.users << "): " << failed.report << '\n';
    faults.push_back({"(shared fixture " + failed.fixture + ')',
                      std::move(failed.report) + "\nused by: " + failed.users});
    summary.tear_down_failed = true;
  }
  add_unowned_faults(faults);
}

// The faults of the run as a whole: no test matched, an interrupt that
// stopped no test, a listener that threw at the run's end.
void add_run_faults(std::vector<RunFault>& faults, RunSummary& summary, RunListeners* listeners) {
  if (summary.failed_anyway) {
    faults.push_back({"(no test matched)", "no test matches the filters (--no-tests=fail)"});
  }
  // An interrupt fails the tests it stopped; one that stopped none is the
  // run's own failure.
  if (summary.interrupted != 0 && summary.failed == 0) {
    std::string reason = "the run was interrupted by signal " + std::to_string(summary.interrupted);
    if (const char* name = signal_name(summary.interrupted))
      reason += " (" + std::string(name) + ')';
    faults.push_back({"(interrupted)", std::move(reason)});
  }
  // The listeners hear of the end before the reports, so that one that
  // throws there is in them too. A run a timeout abandoned tells them
  // nothing more: a test left running may be inside one.
  // A listener that threw before is counted first, so that success as they
  // hear it is the exit status.
  const auto take_listener_faults = [&] {
    for (RunFault& fault : listeners->take_faults()) {
      faults.push_back(std::move(fault));
      summary.listener_threw = true;
    }
  };
  if (listeners != nullptr && !summary.abandoned) {
    take_listener_faults();
    listeners->run_finished(summary);
    take_listener_faults();
  }
}

// One run of a selection: wires the work queue, the workers' clocks, the
// helper pool and the dispatcher (each in its own file) to the workers'
// loop (Worker, below). The calling thread is a worker unless tests run under a timeout,
// and then waits for the end (watching the clock) while helpers run the
// tests. An isolated test keeps its worker waiting in poll for its child,
// which the calling thread can do as well as a helper, without a thread's
// start. A test's time, for the pool's mean, leaves out
// waits for the lock and deliveries of others' results: counted in,
// helpers contending for the lock would keep calling each other in.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(const Selection& selection, const RunConfig& config, Reporter& reporter)
      : selection_(selection),
        config_(config),
        workers_(std::clamp<std::size_t>(config.threads, 1,
                                         std::max<std::size_t>(selection.tests.size(), 1))),
        timed_(config.timed()),
        listeners_(config.listeners),
        watch_(config.watch_output && !config.timed()),
        running_(workers_ + 1),
        queue_(selection.tests),
        clocks_(running_, config.slow_threshold),
        pool_(!config.timed() ? workers_ - 1 : workers_, start_, !config.timed(), running_),
        stop_(config.isolation.has_value()),
        dispatcher_(selection, config, reporter, {lock_, queue_, clocks_, pool_, running_, stop_}) {
  }

  RunSummary run() {
    RunSummary& summary = dispatcher_.summary();
    summary.filtered_out = selection_.filtered_out;
    const std::size_t count = selection_.tests.size();
    const bool owns_strays = begin(count);
    if (pool_.caller_works()) work(0);
    dispatcher_.report_until_done();
    settle(summary, count, owns_strays);
    summary.faults = faults_;
    // From here the reports end the run's own way (see ProcessGuard::Ending).
    const ProcessGuard::Ending ending(running_, summary.interrupted != 0 ? 128 + summary.interrupted
                                                : summary.success()      ? kSuccessStatus
                                                                         : kFailureStatus);
    dispatcher_.run_finished();
    RunSummary result = summary;
    result.faults = {};  // faults_ ends with this run
    return result;
  }

 private:
  class Worker;

  // Until the first test may start: the guard, the owner of checks on
  // threads of no test, the run's start reported, the helpers. Returns
  // whether this run owns those checks.
  bool begin(std::size_t count) {
    if (config_.guard && count > 0) {
      GuardOptions guard = *config_.guard;
      guard.stop = &stop_;
      guard_.emplace(running_, guard);
    }
    // The executable's own run of one test at a time owns every check on a
    // thread of no test: the running test's (a run inside a test leaves
    // them to the outer one).
    const bool owns_strays = config_.tears_down_shared_fixtures;
    if (owns_strays) {
      give_strays_to_next_test(workers_ == 1);
      name_running_tests_with(&Run::running_names, this);
    }
    {
      const Delivery start(false);  // an interrupt meanwhile waits for the reports' start
      dispatcher_.run_started({count, workers_, selection_.shuffle_seed, selection_.filtered_out,
                               config_.isolation ? config_.isolation->timeout : config_.timeout,
                               config_.retries});
    }
    if (config_.listeners != nullptr) config_.listeners->run_started(selection_.tests, workers_);
    if (pool_.size() > 0 && !start_helper(pool_.caller_works()) && !pool_.caller_works()) {
      pool_.caller_takes_over();  // no thread to be had: the calling thread runs them all
    }
    return owns_strays;
  }

  // Once every test is delivered: the summary's counts and the run's own
  // faults, before the reports end.
  void settle(RunSummary& summary, std::size_t count, bool owns_strays) {
    // Every try has ended: the fork server ends while the reports are
    // written (unless tests still run on threads a timeout left behind).
    if (config_.isolation && config_.isolation->fork_server != nullptr && !summary.abandoned) {
      config_.isolation->fork_server->end();
    }
    if (!summary.abandoned) guard_.reset();
    summary.exec_time = Clock::now() - start_;
    summary.failed_anyway = config_.fails_anyway;
    if (const int signal = stop_.interrupted(); signal != 0 && config_.isolation) {
      summary.interrupted = signal;
    }
    // Whatever ended the run early (an interrupt, --fail-fast, a timeout that
    // abandoned it), the tests that never started are counted.
    summary.not_run = count - summary.passed - summary.failed - summary.ignored;
    if (owns_strays && !summary.abandoned) take_stray_faults(faults_, summary);
    summary.unowned_check_failed = unowned_check_failed();
    add_run_faults(faults_, summary, config_.listeners);
  }

  // The tests running now, for the report of a check on a thread of no test
  // (name_running_tests_with).
  static void running_names(void* run, std::string& out) {
    static_cast<const Run*>(run)->running_.for_each_running(
        [&](const RunningTests::Slot&, const TestEntry& entry) {
          if (!out.empty()) out += ", ";
          out += std::string_view(entry.name);
        });
  }

  bool start_helper(bool delayed) {
    return pool_.start_helper(lock_, queue_, delayed, &Run::helper_body, this, shared_from_this());
  }
  static void helper_body(void* run, std::size_t slot, bool delayed) {
    static_cast<Run*>(run)->helper(slot, delayed);
  }

  // A helper thread: takes tests while that pays, parks while it does not.
  void helper(std::size_t slot, bool delayed) {
    ProcessGuard::ThreadStack signal_stack;
    bool worked = false;
    // The first helper while the calling thread works (`delayed`) waits out
    // the pool's delay in its park.
    if (delayed && pool_.park_first(start_ + WorkerPool::kHelperDelay) == WorkerPool::Call::leave) {
      if (watch_) dispatcher_.watch();
      return;
    }
    Held held(lock_);
    // Once the run is closed, nothing but this object is touched: the
    // selection may be gone.
    for (;;) {
      if (dispatcher_.closed(held)) break;
      dispatcher_.take_stop(held);
      if (!queue_.can_take(held)) break;
      if (!pool_.pays(held, Clock::now(), clocks_.try_since(held, 0))) {
        if (!delayed) {
          pool_.park(held);
        } else if (pool_.park_first(held, Clock::now() + WorkerPool::kHelperDelay) ==
                   WorkerPool::Call::leave) {
          break;
        }
        continue;
      }
      pool_.working(held, true);
      held.unlock();
      if (!worked) {
        worked = true;
        signal_stack = ProcessGuard::prepare_thread();
        start_helper(false);
      }
      lock_.notify_all();  // parked helpers look again
      work(slot);
      held.lock();
      pool_.working(held, false);
      lock_.notify_all();
    }
    held.unlock();
    // The first helper stays on to watch the output while the calling
    // thread may still be inside a test.
    if (watch_ && slot == 1) dispatcher_.watch();
  }

  // Takes tests until none is left (or fail-fast or a timeout stops the
  // run), as a Worker on `slot`.
  void work(std::size_t slot);

  const Selection& selection_;
  const RunConfig& config_;
  const std::size_t workers_;
  const bool timed_;               // see RunConfig::timed
  RunListeners* const listeners_;  // RunConfig::listeners
  const bool watch_;               // a helper watches the output (see RunConfig::watch_output)
  const Clock::time_point start_ = Clock::now();

  RunLock lock_;
  // Read by the process guard's handlers, lock-free.
  RunningTests running_;
  WorkQueue queue_;
  WorkerClocks clocks_;
  WorkerPool pool_;
  RunStop stop_;  // lent to the guard, which posts an interrupt to it
  Dispatcher dispatcher_;
  std::optional<ProcessGuard> guard_;
  std::vector<RunFault> faults_;  // the summary's, kept while it is reported
};

// One worker's loop, on the calling thread or a helper, and what it keeps
// from one test to the next. A worker hands a test's result over, takes the
// next test and, when no other thread delivers, takes what is pending to
// deliver, in one turn of the lock.
class Run::Worker {
 public:
  Worker(Run& run, std::size_t slot) : run_(run), slot_(slot) {}

  void work() {
    for (;;) {
      Clock::time_point since;
      const std::optional<std::size_t> index = take_turn(since);
      if (!batch_.empty()) {
        run_.dispatcher_.deliver_while_pending(batch_);
        // Delivering others' results is not this test's time either.
        if (index) {
          since = Clock::now();
          run_.running_.slot(slot_).since_ns.store(steady_ns(since), std::memory_order_relaxed);
        }
      }
      if (!index) return;
      run_test(*index, since);
    }
  }

 private:
  // Under the lock: hands the last test's result over, calls parked helpers
  // back or away, tells of slow tests, takes the next test (its start in
  // `since`) and the right to deliver. Nothing when no test is left to take.
  std::optional<std::size_t> take_turn(Clock::time_point& since) {
    std::optional<std::size_t> index;
    bool waited = false;
    const Held held(run_.lock_, waited);
    const auto now = finished_ && !waited ? finished_at_ : Clock::now();
    Dispatcher& dispatcher = run_.dispatcher_;
    WorkerPool& pool = run_.pool_;
    WorkQueue& queue = run_.queue_;
    WorkerClocks& clocks = run_.clocks_;
    dispatcher.take_stop(held);
    bool group_waits = false;  // a test put aside for the group just freed
    if (finished_) {
      group_waits = queue.finished(held, finished_->index);
      if (finished_slow_)
        dispatcher.hand_over(held, dispatcher.slow_event(held, finished_->index, slot_));
      dispatcher.hand_over(held, std::move(*finished_));
      finished_.reset();
      pool.test_took(held, finished_after_);
    }
    // Tests that turned slow call the parked helpers back.
    const bool parked = pool.any_parked(held);
    if (parked && pool.pays(held, now, clocks.try_since(held, 0))) {
      pool.call_parked(held, run_.lock_, WorkerPool::Call::look_again);
    }
    if (now >= clocks.next_slow_due(held)) dispatcher.find_slow(held, now);
    if (queue.tests_remain(held) &&
        (slot_ == 0 || group_waits || pool.pays(held, now, clocks.try_since(held, 0))) &&
        (index = queue.take(held))) {
      since = now;
      // Listed as running before its start is reported, so that an
      // abrupt end names every test a report shows as started.
      clocks.started(held, slot_, *run_.selection_.tests[*index].entry, *index, since);
      // A new deadline: the calling thread, waiting for the earliest
      // one, looks again.
      if (run_.timed_ && dispatcher.caller_waits(held)) run_.lock_.notify_all();
      dispatcher.hand_over(held, {.index = *index});
    }
    // The last test taken, or fail-fast stopping: a helper that waits
    // for work ends now, beside the last tests, not after them (when the
    // process may be ending and waits for it).
    if (parked && !queue.tests_remain(held))
      pool.call_parked(held, run_.lock_, WorkerPool::Call::leave);
    if (dispatcher.free_to_deliver(held)) {
      // No helper works: nobody waits for this lock but for a look, so
      // deliver under it and save a second turn of it.
      if (pool.none_working(held)) {
        dispatcher.deliver_here(held);
      } else {
        static_cast<void>(dispatcher.take_right(held, batch_));
      }
    }
    return index;
  }

  // Runs the test at `index`, started at `since`, with the listeners
  // around it; its result is handed over at the next turn.
  void run_test(std::size_t index, Clock::time_point since) {
    const PlannedTest& test = run_.selection_.tests[index];
    RetryEvents retries(run_.lock_, run_.dispatcher_, run_.clocks_, run_.timed_, index, slot_);
    RunningTests::Slot& running = run_.running_.slot(slot_);
    running.failures.clear();
    TestOutcome outcome;
    {
      const LogFailuresTo logged(&running.failures);
      RunListeners* const listeners = run_.listeners_;
      if (listeners != nullptr) listeners->test_started(*test.entry);
      outcome = run_attempts(test, run_.config_, {.stop = &run_.stop_}, running, retries);
      // Before any report has the result: a listener may fail the test.
      if (listeners != nullptr)
        listeners->test_finished(*test.entry, outcome, Clock::now() - since);
    }
    count_finished_test();  // before it leaves the table: an abrupt end waits for its result
    run_.running_.finished(slot_);
    finished_at_ = Clock::now();
    const auto elapsed = finished_at_ - since;
    finished_after_ = elapsed;
    // Told now unless a scan told of it while it ran.
    finished_slow_ = run_.clocks_.finished_slow(slot_, finished_at_);
    finished_ =
        Event{.index = index,
              .kind = Event::Kind::finished,
              .outcome = std::move(outcome),
              .exec_time = test.ignored_reason ? std::nullopt
                                               : std::optional<std::chrono::nanoseconds>(elapsed)};
  }

  Run& run_;
  const std::size_t slot_;
  // The last test's result, handed over at the next turn.
  std::optional<Event> finished_;
  bool finished_slow_ = false;
  Clock::duration finished_after_{};
  Clock::time_point finished_at_;  // also the next test's start: one clock read per test
  // Kept across tests: swapped with the pending events, the two buffers
  // keep their capacity, so handing over a result allocates nothing.
  std::vector<Event> batch_;
};

void Run::work(std::size_t slot) {
  Worker(*this, slot).work();
}

}  // namespace

RunSummary run_tests(const Selection& selection, const RunConfig& config, Reporter& reporter) {
  // Shared with the helpers, which may end after this returns.
  return std::make_shared<Run>(selection, config, reporter)->run();
}

}  // namespace quorbel::harness
