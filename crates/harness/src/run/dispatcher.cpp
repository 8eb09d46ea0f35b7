/*
 * Hands test events from the shared list pending_ to the reporter and counts the results in
 * summary_. The flag delivering_ is the right to do so: a thread claims it under the lock, calls
 * the reporter with the lock released, and empties the list before giving the right up.
 * report_until_done drives this until all tests are done or one times out, while watch steps in
 * when nobody else is delivering. Setting closed_ ends both loops.
 */
#include "run/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "run/attempts.hpp"

namespace quorbel::harness {

Dispatcher::Event Dispatcher::slow_event(const Held&, std::size_t index, std::size_t slot) {
  Event event{.index = index, .kind = Event::Kind::slow};
  // The exchange sets the slot's flag and returns its old value in one step, so only the first
  // caller after a reset sees false.
  event.console_shown = parts_.running.slot(slot).shown_slow.exchange(true);
  return event;
}

void Dispatcher::find_slow(const Held& held, Clock::time_point now) {
  parts_.clocks.find_slow(held, now, [&](std::size_t index, std::size_t slot) {
    pending_.push_back(slow_event(held, index, slot));
  });
}

bool Dispatcher::take_right(const Held& held, std::vector<Event>& batch) {
  if (!free_to_deliver(held)) return false;
  delivering_ = true;
  // The batch must come in empty, since the swap would put its events back into pending_.
  batch.swap(pending_);
  return true;
}

void Dispatcher::deliver_here(const Held&) {
  deliver(pending_);
  pending_.clear();
}

void Dispatcher::deliver_while_pending(std::vector<Event>& batch) {
  for (;;) {
    deliver(batch);
    batch.clear();
    const Held held(parts_.lock);
    // Finding the list empty and giving up the right happen under one lock, so an event added
    // later finds delivering_ already false and is not stranded.
    if (pending_.empty() || closed_) {
      delivering_ = false;
      if (caller_waiting_) parts_.lock.notify_all();
      return;
    }
    batch.swap(pending_);
  }
}

void Dispatcher::watch() {
  Held held(parts_.lock);
  parts_.pool.sleeping(held, true);
  while (!closed_) {
    // Sleeps at most a second: a slow test due in 300 ms shortens the wait to that, one due in 5 s
    // leaves it at a second.
    held.wait_until(
        std::min(Clock::now() + std::chrono::seconds(1), parts_.clocks.next_slow_due(held)),
        [&] { return closed_; });
    if (closed_ || delivering_) continue;
    if (const auto now = Clock::now(); now >= parts_.clocks.next_slow_due(held))
      find_slow(held, now);
    delivering_ = true;
    held.unlock();
    reporter_.heartbeat();
    // The empty batch makes the first delivery do nothing; the loop then takes what is pending,
    // slow events included, and releases the right.
    std::vector<Event> nothing;
    deliver_while_pending(nothing);
    held.lock();
  }
  parts_.pool.sleeping(held, false);
}

void Dispatcher::report_until_done() {
  bool wake_sleepers = false;
  for (;;) {
    std::vector<Event> batch;
    std::vector<Event> timed_out;
    {
      Held held(parts_.lock);
      take_stop(held);
      const auto ready = [&] { return !delivering_ && (!pending_.empty() || all_done(held)); };
      const auto heartbeat_at = Clock::now() + std::chrono::seconds(1);
      const auto deadline =
          config_.timed() ? parts_.clocks.next_deadline(held, config_.timeout) : std::nullopt;
      const auto wake_at = std::min(deadline ? std::min(*deadline, heartbeat_at) : heartbeat_at,
                                    parts_.clocks.next_slow_due(held));
      // Under a timeout, a test that starts meanwhile may bring the deadline
      // forward: the wait ends for it too.
      const std::size_t taken = parts_.queue.taken(held);
      const auto started = [&] { return config_.timed() && parts_.queue.taken(held) != taken; };
      caller_waiting_ = true;
      held.wait_until(wake_at, [&] { return ready() || started(); });
      caller_waiting_ = false;
      // Woken early by a newly taken test, the loop starts over to compute the deadline with that
      // test included.
      if (!ready() && started() && Clock::now() < wake_at) continue;
      if (!ready() && Clock::now() >= parts_.clocks.next_slow_due(held)) {
        find_slow(held, Clock::now());
        if (ready()) continue;
      }
      if (!ready()) {
        if (deadline && Clock::now() >= *deadline) timed_out = take_timed_out(held, Clock::now());
        if (timed_out.empty()) {
          if (delivering_) continue;  // the worker that delivers writes out too
          // Even a heartbeat needs the right, as the reporter is called unlocked; events that
          // arrive meanwhile are picked up on the next turn.
          delivering_ = true;
          held.unlock();
          reporter_.heartbeat();
          held.lock();
          delivering_ = false;
          continue;
        }
        // Waits out a delivery in progress, so that its events reach the reporter before the
        // timed-out results.
        held.wait([&] { return !delivering_; });
      }
      if (!timed_out.empty()) {
        closed_ = true;
        batch.swap(pending_);
      } else if (pending_.empty() && all_done(held)) {
        parts_.queue.end(held);
        closed_ = true;
        // Read under the lock, for the notification sent after the loop.
        wake_sleepers = parts_.pool.any_sleeping(held);
        // A stop that took no last test leaves the first helper parked.
        if (parts_.pool.first_parked(held)) {
          parts_.pool.call_parked(held, parts_.lock, WorkerPool::Call::leave);
        }
        break;
      } else {
        delivering_ = true;
        batch.swap(pending_);
      }
    }
    if (!timed_out.empty()) {
      deliver(batch);
      deliver(timed_out);
      summary_.abandoned = true;
      // Let a helper that is being started settle into its slot.
      Held held(parts_.lock);
      held.wait([&] { return parts_.pool.none_starting(held); });
      return;
    }
    deliver_while_pending(batch);
  }
  // Only threads that would sleep on are woken: a parked first helper was
  // called to leave with the last test.
  if (wake_sleepers) parts_.lock.notify_all();
}

std::vector<Dispatcher::Event> Dispatcher::take_timed_out(const Held& held, Clock::time_point now) {
  std::vector<Event> events;
  for (WorkerClocks::TimedOut& test : parts_.clocks.timed_out(held, now, config_.timeout)) {
    const TestEntry& entry = *selection_.tests[test.index].entry;
    events.push_back({.index = test.index,
                      .kind = Event::Kind::finished,
                      .outcome = timed_out_outcome(std::move(test.failed_tries), test.limit,
                                                   test_retries(entry, config_.retries) + 1),
                      .exec_time = test.ran});
  }
  // One timeout ends the queue for the whole run, and the waiting threads are woken to notice it.
  if (!events.empty()) {
    parts_.queue.end(held);
    parts_.lock.notify_all();
  }
  return events;
}

// The caller holds either the right to deliver or the lock, since nothing here guards reporter_
// and summary_.
void Dispatcher::deliver(std::vector<Event>& batch) {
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
      reporter_.test_retrying({entry, event.failed_try, test_retries(entry, config_.retries) + 1,
                               event.outcome.message});
      continue;
    }
    // What the test left in stdout's stdio buffer goes out after the report
    // so far and before the test's result (with iostreams synchronized
    // with stdio, as they are unless a program says otherwise).
    if (event.outcome.stdio_pending) {
      reporter_.heartbeat();
      std::fflush(stdout);
    }
    // Counted before the next line moves the outcome away; a retried attempt never gets here, so a
    // test counts once, by its final result.
    summary_.count(event.outcome);
    reporter_.test_finished({entry, std::move(event.outcome), event.exec_time});
  }
}

}  // namespace quorbel::harness
