#include "run/runner.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "checks/recorded_failures.hpp"
#include "run/in_process_try.hpp"

namespace quorbel::harness {
namespace {

using Clock = std::chrono::steady_clock;

// About what starting a thread costs on a virtual machine: the first helper
// takes tests only once the run has gone on longer than this, so a run of
// quick tests is run by the calling thread alone (the helper, started at
// once, then ends without work). Found by measuring; see the README.
constexpr auto kHelperDelay = std::chrono::microseconds(200);

// Below this mean test time a helper costs more in turns of the lock than
// it saves: the calling thread runs quick tests alone (a helper joins while
// one of its tests runs long). Found by measuring (tests of 10 µs ran in
// 0.58 of the one-thread time, of 2 µs no faster); see benchmarks/README.md.
constexpr auto kParallelTestTime = std::chrono::microseconds(5);
// The most one test adds to that mean.
constexpr Clock::duration kMeanSampleLimit = 2 * kParallelTestTime;

std::int64_t steady_ns(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The report of a test whose tries failed, each of `tries`.
std::string every_try_failed(const std::vector<std::string>& reports, std::uint32_t tries) {
  std::string message;
  const std::string of = " of " + std::to_string(tries);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i > 0) message += "\n\n";
    message += "try " + std::to_string(i + 1) + of + " failed:\n" + reports[i];
  }
  return message;
}

// One run of a selection. The calling thread is a worker unless tests run in
// child processes or under a timeout, and then waits for the end (watching
// the clock). Helper threads join only while tests remain: when the calling
// thread works, the first helper is started at once but waits out
// kHelperDelay, and helpers take tests only while that pays (helpers_pay:
// the tests take kParallelTestTime or more on average, or the calling
// thread's test has run for kHelperDelay), so that quick tests are not
// spread over threads while a long test does not hold up the others. Every
// helper that finds work starts the next one; a helper with nothing worth
// taking parks (the first one looks again every kHelperDelay and wakes the
// others), and ends once the last test is taken. The first helper waits and
// looks off the run's lock (park_first): looking under it, it kept the
// calling thread, which takes the lock for every test, waiting for a
// wake-up now and then. A test's time, for that mean, leaves out waits for
// the lock and deliveries of others' results: counted in, helpers
// contending for the lock would keep calling each other in.
//
// Results reach the reporter as tests finish, from whichever thread is free:
// a worker that hands over a result delivers everything pending unless
// another thread is delivering (`delivering_`), which then takes it along.
// So the reporter is called by one thread at a time, and a long test on one
// worker holds up no other worker's results. It is called outside the lock,
// except by the calling thread while no helper works: that one delivers
// under the lock, which saves a turn of it per test.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(const Selection& selection, const RunConfig& config, Reporter& reporter)
      : selection_(selection),
        config_(config),
        reporter_(reporter),
        workers_(std::clamp<std::size_t>(config.threads, 1,
                                         std::max<std::size_t>(selection.tests.size(), 1))),
        caller_works_(!config.isolation && !config.timeout),
        watch_(config.watch_output && caller_works_),
        current_(workers_ + 1),
        running_tests_(workers_ + 1) {}

  RunSummary run() {
    summary_.filtered_out = selection_.filtered_out;
    const std::size_t count = selection_.tests.size();
    if (config_.guard && count > 0) guard_.emplace(running_tests_, *config_.guard);
    reporter_.run_started({count, workers_, selection_.shuffle_seed, selection_.filtered_out});
    helpers_.resize(caller_works_ ? workers_ - 1 : workers_);
    if (!helpers_.empty() && !start_helper(caller_works_) && !caller_works_) {
      caller_works_ = true;  // no thread to be had: the calling thread runs them all
    }
    if (caller_works_) work(0);
    report_until_done();
    if (!summary_.abandoned) guard_.reset();
    summary_.exec_time = Clock::now() - start_;
    summary_.unowned_check_failed = unowned_check_failed();
    summary_.failed_anyway = config_.fails_anyway;
    if (const int signal = interrupt_signal(); signal != 0 && config_.isolation) {
      summary_.interrupted = signal;
    }
    // Whatever ended the run early (an interrupt, --fail-fast, a timeout that
    // abandoned it), the tests that never started are counted.
    summary_.not_run = count - summary_.passed - summary_.failed - summary_.ignored;
    reporter_.run_finished(summary_);
    return summary_;
  }

 private:
  // What a worker hands to the reporting thread: a test started or finished.
  struct Event {
    enum class Kind { started, retrying, slow, finished };
    std::size_t index = 0;  // into the selection
    Kind kind = Kind::started;
    std::uint32_t failed_try = 0;  // for retrying: its failure is outcome.message
    bool console_shown = false;    // for slow
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> exec_time;
  };
  // What a worker is running, for the timeout: since when its current try
  // runs, and the reports of the tries that failed before it.
  struct Current {
    std::optional<std::size_t> index;
    Clock::time_point since;
    std::vector<std::string> failed_tries;
    Clock::time_point test_since;  // of the first try, for the slow threshold
  };

  // Under the lock: whether a worker may take another test.
  bool tests_remain() const {
    return next_ < selection_.tests.size() && !over_ && !(config_.fail_fast && any_failed_) &&
           interrupt_signal() == 0;
  }
  bool all_done() const { return !tests_remain() && running_ == 0 && starting_ == 0; }

  // Starts the next helper thread, if a slot is free and tests remain.
  // Returns whether it started one.
  bool start_helper(bool delayed) {
    std::size_t slot = 0;
    {
      const std::lock_guard lock(mutex_);
      if (next_helper_ == helpers_.size() || !tests_remain()) return false;
      slot = next_helper_++;
      ++starting_;
    }
    // Detached: past the end a helper touches only this object, which it
    // keeps alive (an abandoned run's helpers still run tests instead).
    HelperStart& start = helpers_[slot];
    start = {slot + 1, delayed, shared_from_this()};
    pthread_t thread{};
    const bool started = pthread_create(&thread, nullptr, &Run::helper_main, &start) == 0;
    if (started) {
      pthread_detach(thread);
    } else {
      start.keep_alive.reset();  // no more threads: the workers started so far run the rest
    }
    {
      const std::lock_guard lock(mutex_);
      --starting_;
      if (started && delayed) first_parked_ = true;  // parked from its start, see helper()
    }
    changed_.notify_all();
    return started;
  }

  // A helper thread's body. Not a std::thread: its state is freed by the
  // new thread as it ends, and a thread's first free sets up a malloc arena
  // for it (four mappings), of no use to a helper that never took a test.
  static void* helper_main(void* start_ptr) noexcept {
    HelperStart& start = *static_cast<HelperStart*>(start_ptr);
    start.keep_alive->helper(start.slot, start.delayed);
    // The last touch: this may end the run's object, and `start` with it.
    const std::shared_ptr<Run> last_share = std::move(start.keep_alive);
    return nullptr;
  }

  void helper(std::size_t slot, bool delayed) {
    ProcessGuard::ThreadStack signal_stack;
    bool worked = false;
    // The first helper while the calling thread works (`delayed`) waits out
    // kHelperDelay, and parks, in park_first.
    if (delayed && park_first(start_ + kHelperDelay) == Call::leave) {
      if (watch_) watch();
      return;
    }
    std::unique_lock lock(mutex_);
    // Once the run is closed, nothing but this object is touched: the
    // selection may be gone.
    while (!closed_ && tests_remain()) {
      if (!helpers_pay(Clock::now())) {
        if (delayed) {
          first_parked_ = true;
          lock.unlock();
          const Call call = park_first(Clock::now() + kHelperDelay);
          lock.lock();
          first_parked_ = false;
          if (call == Call::leave) break;
          continue;
        }
        ++parked_;
        ++sleepers_;
        changed_.wait(lock);
        --sleepers_;
        --parked_;
        continue;
      }
      ++running_;
      lock.unlock();
      if (!worked) {
        worked = true;
        signal_stack = ProcessGuard::prepare_thread();
        start_helper(false);
      }
      changed_.notify_all();  // parked helpers look again
      work(slot);
      lock.lock();
      --running_;
      changed_.notify_all();
    }
    lock.unlock();
    // The first helper stays on to watch the output while the calling
    // thread may still be inside a test.
    if (watch_ && slot == 1) watch();
  }

  // How the first helper is called out of its park.
  enum class Call { none, look, leave };

  // The first helper's wait, off the run's lock, until it is called or, at
  // `look_at` and every kHelperDelay after, it sees the calling thread's
  // test run long (lock-free, in running_tests_). It takes no call to look
  // before kHelperDelay into the run.
  Call park_first(Clock::time_point look_at) {
    const auto not_before = start_ + kHelperDelay;
    std::unique_lock lock(park_mutex_);
    for (;;) {
      if (call_ == Call::leave) return Call::leave;
      const auto now = Clock::now();
      if (now >= not_before) {
        if (call_ == Call::look || (now >= look_at && caller_runs_long(now))) {
          call_ = Call::none;
          return Call::look;
        }
        if (now >= look_at) look_at = now + kHelperDelay;
      }
      park_.wait_until(lock, std::max(look_at, not_before));
    }
  }

  // Lock-free: whether the calling thread's test has run kHelperDelay.
  bool caller_runs_long(Clock::time_point now) {
    const RunningTests::Slot& caller = running_tests_.slot(0);
    return caller.entry.load(std::memory_order_acquire) != nullptr &&
           steady_ns(now) - caller.since_ns.load(std::memory_order_relaxed) >=
               std::chrono::nanoseconds(kHelperDelay).count();
  }

  // Under the lock: calls helpers that are parked, the first one with `call`.
  void call_parked(Call call) {
    if (parked_ > 0) changed_.notify_all();
    if (!first_parked_) return;
    first_parked_ = false;
    {
      const std::lock_guard lock(park_mutex_);
      call_ = call;
    }
    park_.notify_one();
  }

  // Under the lock: whether a helper is worth its turns of the lock now.
  bool helpers_pay(Clock::time_point now) const {
    if (!caller_works_ || mean_test_ >= kParallelTestTime) return true;
    const Current& caller = current_[0];
    return caller.index && now - caller.since >= kHelperDelay;
  }

  // Until the run is over: writes out what the reporter holds back about
  // once a second, tells of tests that turn slow, and delivers what a worker
  // handed over meanwhile.
  void watch() {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    while (!closed_) {
      changed_.wait_until(lock, std::min(Clock::now() + std::chrono::seconds(1), next_slow_due_),
                          [&] { return closed_; });
      if (closed_ || delivering_) continue;
      if (const auto now = Clock::now(); now >= next_slow_due_) queue_slow(now);
      delivering_ = true;
      lock.unlock();
      reporter_.heartbeat();
      std::vector<Event> nothing;
      deliver_while_pending(nothing);
      lock.lock();
    }
    --sleepers_;
  }

  // Takes tests until none is left (or fail-fast or a timeout stops the
  // run). A worker hands a test's result over, takes the next test and, when
  // no other thread delivers, takes what is pending to deliver, in one turn
  // of the lock.
  void work(std::size_t slot) {
    std::optional<Event> finished;
    bool finished_slow = false;
    Clock::duration finished_after{};
    Clock::time_point finished_at;  // also the next test's start: one clock read per test
    // Kept across tests: swapped with pending_, the two buffers keep their
    // capacity, so handing over a result allocates nothing.
    std::vector<Event> batch;
    for (;;) {
      std::optional<std::size_t> index;
      Clock::time_point since;
      {
        // A wait for the lock is not the next test's time: it would count
        // towards the mean that calls helpers in, and helpers contending
        // for the lock would keep calling each other in.
        std::unique_lock lock(mutex_, std::try_to_lock);
        const bool waited = !lock.owns_lock();
        if (waited) lock.lock();
        const auto now = finished && !waited ? finished_at : Clock::now();
        if (finished) {
          any_failed_ = any_failed_ || finished->outcome.status == TestOutcome::Status::failed;
          if (finished_slow) pending_.push_back(slow_event(finished->index, slot));
          pending_.push_back(std::move(*finished));
          finished.reset();
          current_[slot].index.reset();
          // One test held up (a preempted thread) moves the mean little.
          mean_test_ += (std::min(finished_after, kMeanSampleLimit) - mean_test_) / 8;
        }
        // Tests that turned slow call the parked helpers back.
        const bool parked = parked_ > 0 || first_parked_;
        if (parked && helpers_pay(now)) call_parked(Call::look);
        if (now >= next_slow_due_) queue_slow(now);
        if (tests_remain() && (slot == 0 || helpers_pay(now))) {
          index = next_++;
          since = now;
          current_[slot] = {index, since, {}, since};
          // Listed as running before its start is reported, so that an
          // abrupt end names every test a report shows as started.
          running_tests_.started(slot, *selection_.tests[*index].entry, steady_ns(since));
          // A new deadline: the calling thread, waiting for the earliest
          // one, looks again.
          if (config_.timeout && reporter_waiting_) changed_.notify_all();
          next_slow_due_ = std::min(next_slow_due_, since + config_.slow_threshold);
          pending_.push_back({.index = *index});
        }
        // The last test taken, or fail-fast stopping: a helper that waits
        // for work ends now, beside the last tests, not after them (when the
        // process may be ending and waits for it).
        if (parked && !tests_remain()) call_parked(Call::leave);
        if (!delivering_ && !closed_ && !pending_.empty()) {
          if (running_ == 0) {
            // No helper works: nobody waits for this lock but for a look,
            // so deliver under it and save a second turn of it.
            deliver_batch(pending_);
            pending_.clear();
          } else {
            delivering_ = true;
            batch.swap(pending_);
          }
        }
      }
      if (!batch.empty()) {
        deliver_while_pending(batch);
        // Delivering others' results is not this test's time either.
        if (index) {
          since = Clock::now();
          running_tests_.slot(slot).since_ns.store(steady_ns(since), std::memory_order_relaxed);
        }
      }
      if (!index) return;
      const PlannedTest& test = selection_.tests[*index];
      TestOutcome outcome = execute(*index, slot);
      count_finished_test();  // before it leaves the table: an abrupt end waits for its result
      running_tests_.finished(slot);
      finished_at = Clock::now();
      const auto elapsed = finished_at - since;
      finished_after = elapsed;
      // Told now unless a scan told of it while it ran.
      finished_slow =
          elapsed >= config_.slow_threshold && !running_tests_.slot(slot).reported.exchange(true);
      finished = Event{.index = *index,
                       .kind = Event::Kind::finished,
                       .outcome = std::move(outcome),
                       .exec_time = test.ignored_reason
                                        ? std::nullopt
                                        : std::optional<std::chrono::nanoseconds>(elapsed)};
    }
  }

  // Every try of one test, in this process or in child processes. Each try
  // has the whole timeout; a failed try that another follows is an event.
  TestOutcome execute(std::size_t index, std::size_t slot) {
    const PlannedTest& test = selection_.tests[index];
    if (test.ignored_reason) return run_test(test);
    const std::uint32_t tries = config_.retries + 1;
    std::vector<std::string> failed_reports;
    for (std::uint32_t attempt = 1;; ++attempt) {
      TestOutcome outcome = config_.isolation ? run_isolated(*test.entry, *config_.isolation,
                                                             &running_tests_.slot(slot).child)
                                              : run_test(test);
      outcome.tries_allowed = tries;
      if (outcome.status != TestOutcome::Status::failed) {
        outcome.failed_tries = std::move(failed_reports);
        return outcome;
      }
      failed_reports.push_back(std::move(outcome.message));
      if (attempt == tries || interrupt_signal() != 0) {
        outcome.message = failed_reports.size() == 1 ? std::move(failed_reports.front())
                                                     : every_try_failed(failed_reports, tries);
        return outcome;
      }
      retrying(index, slot, attempt, failed_reports);
    }
  }

  // Between two tries: the failed one as an event, and the next one's start
  // for the timeout.
  void retrying(std::size_t index, std::size_t slot, std::uint32_t failed_try,
                const std::vector<std::string>& failed_reports) {
    std::vector<Event> batch;
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back({.index = index,
                          .kind = Event::Kind::retrying,
                          .failed_try = failed_try,
                          .outcome = {TestOutcome::Status::failed, failed_reports.back()}});
      if (config_.timeout) {
        current_[slot].since = Clock::now();
        current_[slot].failed_tries = failed_reports;
      }
      if (!delivering_ && !closed_) {
        delivering_ = true;
        batch.swap(pending_);
      }
    }
    if (!batch.empty()) deliver_while_pending(batch);
  }

  // Under the lock: the slow event of the test on `slot`; the console line
  // may have been written by the process guard already.
  Event slow_event(std::size_t index, std::size_t slot) {
    Event event{.index = index, .kind = Event::Kind::slow};
    event.console_shown = running_tests_.slot(slot).warned.exchange(true);
    return event;
  }

  // Under the lock, at `now`: a slow event for every running test past the
  // threshold not yet told of, and when the next one can be due.
  void queue_slow(Clock::time_point now) {
    next_slow_due_ = Clock::time_point::max();
    for (std::size_t slot = 0; slot < current_.size(); ++slot) {
      const Current& current = current_[slot];
      if (!current.index) continue;
      const auto due = current.test_since + config_.slow_threshold;
      if (due > now) {
        next_slow_due_ = std::min(next_slow_due_, due);
      } else if (!running_tests_.slot(slot).reported.exchange(true)) {
        pending_.push_back(slow_event(*current.index, slot));
      }
    }
  }

  // Waits until every test is done and delivered, delivering what no worker
  // is there to deliver, and writing out what the reporter buffers about
  // once a second. Under a timeout, when a test has run out of time: delivers
  // what was handed over until that moment and the tests that timed out,
  // lets no later result through, and stops.
  void report_until_done() {
    bool wake_sleepers = false;
    for (;;) {
      std::vector<Event> batch;
      std::vector<Event> timed_out;
      {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return !delivering_ && (!pending_.empty() || all_done()); };
        const auto heartbeat_at = Clock::now() + std::chrono::seconds(1);
        const auto deadline = next_deadline();
        const auto wake_at =
            std::min(deadline ? std::min(*deadline, heartbeat_at) : heartbeat_at, next_slow_due_);
        // Under a timeout, a test that starts meanwhile may bring the
        // deadline forward: the wait ends for it too.
        const std::size_t taken = next_;
        const auto started = [&] { return config_.timeout && next_ != taken; };
        reporter_waiting_ = true;
        changed_.wait_until(lock, wake_at, [&] { return ready() || started(); });
        reporter_waiting_ = false;
        if (!ready() && started() && Clock::now() < wake_at) continue;
        if (!ready() && Clock::now() >= next_slow_due_) {
          queue_slow(Clock::now());
          if (ready()) continue;
        }
        if (!ready()) {
          if (deadline && Clock::now() >= *deadline) timed_out = take_timed_out(Clock::now());
          if (timed_out.empty()) {
            if (delivering_) continue;  // the worker that delivers writes out too
            delivering_ = true;
            lock.unlock();
            reporter_.heartbeat();
            lock.lock();
            delivering_ = false;
            continue;
          }
          changed_.wait(lock, [&] { return !delivering_; });
        }
        if (!timed_out.empty()) {
          closed_ = true;
          batch.swap(pending_);
        } else if (pending_.empty() && all_done()) {
          over_ = true;
          closed_ = true;
          wake_sleepers = sleepers_ > 0;
          if (first_parked_) call_parked(Call::leave);  // a stop that took no last test
          break;
        } else {
          delivering_ = true;
          batch.swap(pending_);
        }
      }
      if (!timed_out.empty()) {
        deliver_batch(batch);
        deliver_batch(timed_out);
        summary_.abandoned = true;
        // Let a helper that is being started settle into its slot.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return starting_ == 0; });
        return;
      }
      deliver_while_pending(batch);
    }
    // Only threads that would sleep on are woken: a parked first helper was
    // called to leave with the last test.
    if (wake_sleepers) changed_.notify_all();
  }

  // The earliest moment a running test reaches the timeout, if any runs.
  std::optional<Clock::time_point> next_deadline() const {
    if (!config_.timeout) return std::nullopt;
    std::optional<Clock::time_point> earliest;
    for (const Current& current : current_) {
      if (current.index && (!earliest || current.since < *earliest)) earliest = current.since;
    }
    if (earliest) *earliest += *config_.timeout;
    return earliest;
  }

  // Under the lock, at a timeout: the failures of the tests that ran out of
  // time, and no more tests taken. Leaves the events handed over so far to
  // be delivered first.
  std::vector<Event> take_timed_out(Clock::time_point now) {
    std::vector<Event> events;
    const std::uint32_t tries = config_.retries + 1;
    for (const Current& current : current_) {
      if (!current.index || now - current.since < *config_.timeout) continue;
      // The tries that failed before this one keep their reports.
      std::vector<std::string> reports = current.failed_tries;
      reports.push_back(timed_out_message(*config_.timeout));
      TestOutcome outcome{TestOutcome::Status::failed,
                          reports.size() == 1 ? reports.front() : every_try_failed(reports, tries)};
      outcome.tries_allowed = tries;
      events.push_back({.index = *current.index,
                        .kind = Event::Kind::finished,
                        .outcome = std::move(outcome),
                        .exec_time = now - current.since});
    }
    if (!events.empty()) {
      over_ = true;
      changed_.notify_all();
    }
    return events;
  }

  // Delivers `batch` and whatever is handed over meanwhile, holding the
  // right to deliver (delivering_) until nothing is pending; outside the lock.
  // Leaves `batch` empty, with its capacity.
  void deliver_while_pending(std::vector<Event>& batch) {
    for (;;) {
      deliver_batch(batch);
      batch.clear();
      const std::lock_guard lock(mutex_);
      if (pending_.empty() || closed_) {
        delivering_ = false;
        if (reporter_waiting_) changed_.notify_all();
        return;
      }
      batch.swap(pending_);
    }
  }

  // Reports `batch`; only by the thread that holds the right to deliver.
  void deliver_batch(std::vector<Event>& batch) {
    for (Event& event : batch) {
      const TestEntry& entry = *selection_.tests[event.index].entry;
      const Delivery delivery(event.kind == Event::Kind::finished);
      if (event.kind == Event::Kind::started) {
        reporter_.test_started(entry);
        continue;
      }
      if (event.kind == Event::Kind::slow) {
        ++summary_.slow;
        reporter_.test_slow({entry, config_.slow_threshold, event.console_shown});
        continue;
      }
      if (event.kind == Event::Kind::retrying) {
        reporter_.test_retrying(
            {entry, event.failed_try, config_.retries + 1, event.outcome.message});
        continue;
      }
      summary_.count(event.outcome);
      reporter_.test_finished({entry, std::move(event.outcome), event.exec_time});
    }
  }

  const Selection& selection_;
  const RunConfig& config_;
  Reporter& reporter_;
  const std::size_t workers_;
  bool caller_works_;
  const bool watch_;  // a helper watches the output (see RunConfig::watch_output)
  const Clock::time_point start_ = Clock::now();

  // Touched only by the thread that delivers: the one that set delivering_,
  // or one that holds the lock while delivering_ is clear.
  RunSummary summary_;

  std::mutex mutex_;  // guards the members below, and starting helpers
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the next test to take
  bool any_failed_ = false;
  bool over_ = false;
  bool reporter_waiting_ = false;  // the calling thread waits in report_until_done
  bool delivering_ = false;        // a thread is delivering events to the reporter
  bool closed_ = false;            // the run is over: nothing more is delivered
  std::vector<Event> pending_;
  // When a running test can next pass the slow threshold.
  Clock::time_point next_slow_due_ = Clock::time_point::max();
  std::vector<Current> current_;  // by worker slot (0: the calling thread)
  // What a helper thread starts from, and its share of this object; set
  // before its thread starts.
  struct HelperStart {
    std::size_t slot = 0;  // its worker slot
    bool delayed = false;
    std::shared_ptr<Run> keep_alive;
  };
  std::vector<HelperStart> helpers_;  // by helper; sized before any starts
  std::size_t next_helper_ = 0;
  std::size_t starting_ = 0;     // helpers being started
  std::size_t running_ = 0;      // helpers working now
  Clock::duration mean_test_{};  // of the tests lately, for helpers_pay
  std::size_t parked_ = 0;       // helpers waiting for tests worth taking, but the first
  bool first_parked_ = false;    // the first helper is in park_first and not yet called
  std::size_t sleepers_ = 0;     // threads that wait until woken (or a second)

  // The first helper's park (park_first): taken after mutex_, if both.
  std::mutex park_mutex_;
  std::condition_variable park_;
  Call call_ = Call::none;

  // Read by the process guard's handlers, lock-free.
  RunningTests running_tests_;
  std::optional<ProcessGuard> guard_;
};

}  // namespace

RunSummary run_tests(const Selection& selection, const RunConfig& config, Reporter& reporter) {
  // Shared with the helpers, which may end after this returns.
  return std::make_shared<Run>(selection, config, reporter)->run();
}

}  // namespace quorbel::harness
