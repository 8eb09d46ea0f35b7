/*
 * Exercises the choosing and the running of tests through small hand-made registries. A table of
 * entries goes through select_tests, or is pushed straight into a Selection, and then run_test or
 * run_tests executes the bodies while a Recorder notes the events. Results that a body cannot
 * return travel through counters and a thread set at namespace scope; those that several workers
 * touch at once are atomic or behind a mutex. The thread-leak case counts the threads of the whole
 * process, so it skips itself unless it starts as the sole thread.
 */
#include "run/runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness.hpp"
#include "run/in_process_try.hpp"

namespace {

using quorbel::harness::ExpectedFailure;
using quorbel::harness::IgnoredPolicy;
using quorbel::harness::PlannedTest;
using quorbel::harness::RunConfig;
using quorbel::harness::TestEntry;
using quorbel::harness::TestOutcome;
using Status = quorbel::harness::TestOutcome::Status;

void passes() {}
void fails() {
  QB_ASSERT_EQ(1, 2);
}
void throws_std() {
  throw std::runtime_error("boom");
}
// An int has no what() to quote, so the outcome can name just its type; the table of outcomes
// below expects "of type int" for it.
void throws_unknown() {
  throw 7;
}

// Counts live instances, to show that a failing check releases what the body made.
std::atomic<int> live_guards{0};
// Copying is deleted so that the constructor shown is the one way to make an instance: each
// increment is then paired with one decrement, and a count of zero means that nothing is left
// alive.
struct Guard {
  Guard() { ++live_guards; }
  ~Guard() { --live_guards; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};
void fails_holding_a_guard() {
  const Guard guard;
  // The vector builds its three elements in place, which needs no copy. With the guard above, four
  // are alive when the check fails, one on the stack and three on the heap, so a test ended
  // without unwinding would leave the count at 4.
  const std::vector<Guard> more(3);
  QB_ASSERT(false);
}

// Fields not named here keep their defaults. It is constexpr because the tables below are
// constexpr arrays built from it.
constexpr TestEntry entry(std::string_view name, quorbel::harness::TestFunction function) {
  return {.name = name, .function = function};
}
// Has a real body, one that passes, because a policy that includes ignored tests does call it: the
// "ignored_run" row below expects passed.
constexpr TestEntry ignored_entry(std::string_view name) {
  return {.name = name, .ignored = true, .function = &quorbel::harness::wrap<passes>};
}

// Must stay in name order without duplicates. A lone array is walked as it stands, with no check
// at run time, and an exact name is found in it by binary search. The order pinned for the shuffle
// also depends on these four entries and their places.
constexpr TestEntry kRegistry[] = {
    entry("alpha_one", &quorbel::harness::wrap<passes>),
    entry("alpha_two", &quorbel::harness::wrap<passes>),
    ignored_entry("beta_ignored"),
    entry("beta_one", &quorbel::harness::wrap<passes>),
};

// Keeps the order of the selection, so comparing the result with a list checks the order of the
// tests as well as which were chosen.
std::vector<std::string_view> names_of(const quorbel::harness::Selection& selection) {
  std::vector<std::string_view> result;
  for (const PlannedTest& test : selection.tests) result.push_back(test.entry->name);
  return result;
}

// Runs the table against kRegistry. A skip beats a filter that matches the same name. With the
// skip policy an ignored test is still selected, just marked with a reason, which is why
// beta_ignored shows up in those rows; the `only` policy drops the tests that are not ignored.
QB_TEST_CASE(runner_selects_by_filters_skips_and_ignored_flag) {
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    IgnoredPolicy ignored;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {{}, {}, false, IgnoredPolicy::skip, {"alpha_one", "alpha_two", "beta_ignored", "beta_one"}},
      {{"one"}, {}, false, IgnoredPolicy::skip, {"alpha_one", "beta_one"}},
      {{"two", "beta_one"}, {}, false, IgnoredPolicy::skip, {"alpha_two", "beta_one"}},
      {{"alpha"}, {}, true, IgnoredPolicy::skip, {}},
      {{"alpha_one"}, {}, true, IgnoredPolicy::skip, {"alpha_one"}},
      {{}, {"alpha"}, false, IgnoredPolicy::skip, {"beta_ignored", "beta_one"}},
      {{},
       {"alpha"},
       true,
       IgnoredPolicy::skip,
       {"alpha_one", "alpha_two", "beta_ignored", "beta_one"}},
      {{"alpha"}, {"two"}, false, IgnoredPolicy::skip, {"alpha_one"}},
      {{}, {}, false, IgnoredPolicy::only, {"beta_ignored"}},
      {{"ALPHA"}, {}, false, IgnoredPolicy::skip, {}},
      // Wildcards: part of the name without --exact, the whole name with it.
      {{"a*o"},
       {},
       false,
       IgnoredPolicy::skip,
       {"alpha_one", "alpha_two", "beta_ignored", "beta_one"}},
      {{"alpha*"}, {}, true, IgnoredPolicy::skip, {"alpha_one", "alpha_two"}},
      {{"a*o"}, {}, true, IgnoredPolicy::skip, {"alpha_two"}},
      {{"?eta_one"}, {}, true, IgnoredPolicy::skip, {"beta_one"}},
      {{"*_one", "alpha_two"},
       {},
       true,
       IgnoredPolicy::skip,
       {"alpha_one", "alpha_two", "beta_one"}},
      {{"_*_"}, {}, false, IgnoredPolicy::skip, {}},
      {{}, {"*ig*"}, false, IgnoredPolicy::skip, {"alpha_one", "alpha_two", "beta_one"}},
      {{"**"}, {"?????_???"}, true, IgnoredPolicy::skip, {"beta_ignored", "beta_one"}},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("filters ", c.filters, ", skip ", c.skip, ", exact ", c.exact);
    const quorbel::harness::SelectionQuery query{
        .filters = c.filters, .skip = c.skip, .exact = c.exact, .ignored = c.ignored};
    const auto selection = quorbel::harness::select_tests(kRegistry, query);
    QB_ASSERT_EQ(names_of(selection), c.expected);
    // Whatever is not selected counts, for whichever reason: filter "alpha" with skip "two"
    // selects one test of four and leaves 3 filtered out.
    QB_ASSERT_EQ(selection.filtered_out, std::size(kRegistry) - c.expected.size());
  }
}

// A selection of a whole registry: its names in `order`, or, for an empty
// `order`, the clash `clash` ("name first_file second_file").
void expect_order_or_clash(
    const quorbel::harness::Expected<quorbel::harness::Selection, quorbel::harness::DuplicateName>&
        selection,
    const std::vector<std::string_view>& order, std::string_view clash) {
  // An empty `order` is the sign for a clash, so a row of the callers' tables cannot ask for a
  // selection that succeeds and is empty.
  if (!order.empty()) {
    QB_ASSERT(selection.has_value());
    QB_ASSERT_EQ(names_of(*selection), order);
    return;
  }
  QB_ASSERT(!selection.has_value());
  const auto& found = selection.error();
  QB_ASSERT_EQ(std::string(found.name) + " " + std::string(found.first_file) + " " +
                   std::string(found.second_file),
               clash);
}

// Arrays of a registry are merged in name order, whether each holds a range
// of names of its own or they interleave; a name that two of them hold is
// reported with its files in link order, whichever the merge reaches first.
QB_TEST_CASE(runner_merges_the_registry_in_name_order_and_finds_names_held_twice) {
  struct Case {
    std::vector<std::vector<std::string_view>> parts;  // each in name order
    std::vector<std::string_view> order;               // empty: a clash
    std::string_view clash;                            // "name first second"
  };
  // In the fourth row a and b come straight from the first part; x sorts after c, so that part
  // goes back on the heap, c and d follow from the second, then x and y. In the row where part0
  // starts with m and part1 with a, the merge reaches part1 first, yet equal names leave in part
  // order, so the clash still reads part0 part1. Empty parts are left out before the merge.
  const Case cases[] = {
      {{{"a1", "a2", "a3"}, {"b1", "b2"}, {"c1"}}, {"a1", "a2", "a3", "b1", "b2", "c1"}, ""},
      {{{"c1", "c2"}, {"a1"}, {"b1", "b2"}}, {"a1", "b1", "b2", "c1", "c2"}, ""},
      {{{"a", "c", "e"}, {"b", "d", "f"}}, {"a", "b", "c", "d", "e", "f"}, ""},
      {{{"a", "b", "x"}, {"c", "d"}, {"y"}}, {"a", "b", "c", "d", "x", "y"}, ""},
      {{{}, {"b"}, {}, {"a"}}, {"a", "b"}, ""},
      {{{"a", "b", "c"}}, {"a", "b", "c"}, ""},
      {{{"a", "m"}, {"m", "z"}}, {}, "m part0 part1"},
      {{{"m", "z"}, {"a", "m"}}, {}, "m part0 part1"},
      {{{"a", "b"}, {"c"}, {"b", "d"}}, {}, "b part0 part2"},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("parts ", c.parts);
    std::vector<std::vector<TestEntry>> entries;
    for (const auto& names : c.parts) {
      auto& part = entries.emplace_back();
      for (const std::string_view name : names) part.push_back({.name = name});
    }
    // A row can have at most four parts, one for each name here; a longer row needs more names, or
    // the loop below indexes past the end.
    static constexpr std::string_view kFiles[] = {"part0", "part1", "part2", "part3"};
    std::vector<quorbel::harness::RegistryPart> registry;
    for (std::size_t i = 0; i < entries.size(); ++i) registry.push_back({entries[i], kFiles[i]});
    const auto selection = quorbel::harness::select_tests(registry, {});
    expect_order_or_clash(selection, c.order, c.clash);
  }
}

// Self-registered tests come in link order, each file's together, in
// whatever order their compiler laid them out: they run in name order, and
// a name two files hold is reported with its files in link order.
QB_TEST_CASE(runner_orders_self_registered_tests_by_name_in_any_layout) {
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> layout;  // name, file
    std::vector<std::string_view> order;                                // empty: a clash
    std::string_view clash;                                             // "name first second"
  };
  // The first row takes all three paths for a file's run: b.cpp is in reverse order and gets
  // reversed, a.cpp (a2, c1, a1) is in neither order and gets sorted, c.cpp is left as it is. The
  // three runs are then merged like arrays.
  const Case cases[] = {
      // A file's tests reversed, one's out of order, one's in order, their
      // names interleaving across the files.
      {{{"b3", "b.cpp"},
        {"b2", "b.cpp"},
        {"b1", "b.cpp"},
        {"a2", "a.cpp"},
        {"c1", "a.cpp"},
        {"a1", "a.cpp"},
        {"a0", "c.cpp"},
        {"b0", "c.cpp"},
        {"d0", "c.cpp"}},
       {"a0", "a1", "a2", "b0", "b1", "b2", "b3", "c1", "d0"},
       ""},
      {{{"y", "p.cpp"}, {"x", "p.cpp"}, {"x", "q.cpp"}}, {}, "x p.cpp q.cpp"},
      {{{"x", "p.cpp"}, {"a", "q.cpp"}, {"x", "q.cpp"}}, {}, "x p.cpp q.cpp"},
      // One file can hold a name twice (in two namespaces).
      {{{"x", "p.cpp"}, {"x", "p.cpp"}}, {}, "x p.cpp p.cpp"},
  };
  for (const Case& c : cases) {
    QB_CONTEXT("layout ", c.layout);
    std::vector<TestEntry> entries;
    for (const auto& [name, file] : c.layout)
      entries.push_back({.name = name, .source_file = file});
    // Filled in a second loop because it points into `entries`: growing that vector after an
    // address was taken could move the entries away. The query is empty, so the walk compares
    // names and never the hash, which an exact lookup would test first.
    std::vector<quorbel::harness::RegisteredCase> registered;
    for (const TestEntry& test : entries) {
      registered.push_back({quorbel::harness::name_hash(test.name), &test});
    }
    const quorbel::harness::RegistryPart part{.cases = registered};
    const auto selection = quorbel::harness::select_tests(std::span(&part, 1), {});
    expect_order_or_clash(selection, c.order, c.clash);
  }
}

// Twenty tests; their names make some filters select a part of them.
std::vector<std::string> partition_names() {
  std::vector<std::string> names;
  // Gives 7 fast tests (i = 0, 3, ... 18) and 13 slow ones: fast_10, slow_11, slow_12, fast_13 and
  // so on.
  for (int i = 0; i < 20; ++i)
    names.push_back((i % 3 == 0 ? "fast_" : "slow_") + std::to_string(i + 10));
  // The names become one plain array of a registry, which is walked as it stands, so they have to
  // be in name order already.
  std::ranges::sort(names);
  return names;
}

QB_TEST_CASE(runner_shards_together_select_each_test_once) {
  static const std::vector<std::string> names = partition_names();
  std::vector<TestEntry> registry;
  for (const std::string& name : names) registry.push_back({.name = name});
  for (const auto kind :
       {quorbel::harness::Partition::Kind::count, quorbel::harness::Partition::Kind::hash}) {
    for (const std::vector<std::string>& filters :
         {std::vector<std::string>{}, std::vector<std::string>{"fast"}}) {
      const auto unsharded = quorbel::harness::select_tests(registry, {.filters = filters});
      // 25 shards are more than the 20 tests, so some shards come out empty and must still add up.
      for (const std::uint64_t count : {1, 2, 3, 7, 25}) {
        // A multiset, so that a test selected by two shards appears twice and spoils the
        // comparison; a set would hide it.
        std::multiset<std::string_view> union_of_shards;
        for (std::uint64_t index = 0; index < count; ++index) {
          const auto shard = quorbel::harness::select_tests(
              registry, {.filters = filters, .partition = {{kind, index, count}}});
          for (const PlannedTest& test : shard.tests) union_of_shards.insert(test.entry->name);
          // The tests of other shards count as filtered out.
          QB_ASSERT_EQ(shard.tests.size() + shard.filtered_out, registry.size());
          if (kind == quorbel::harness::Partition::Kind::count) {
            // Position i goes to shard i mod N: the shards differ by one test at most.
            const std::size_t selected = unsharded.tests.size();
            // The first `selected % count` shards take one test more. With 20 tests and 7 shards,
            // 20 / 7 is 2 and 20 % 7 is 6, so shards 0 to 5 hold three tests and shard 6 holds
            // two. Filtered to the 7 fast ones, 3 shards hold 3, 2 and 2.
            QB_ASSERT_EQ(shard.tests.size(), selected / count + (index < selected % count ? 1 : 0));
          }
        }
        // The unsharded names are in name order and the multiset iterates in the same order, so
        // the two can be compared as lists.
        const auto unsharded_names = names_of(unsharded);
        QB_ASSERT_EQ(std::vector<std::string_view>(union_of_shards.begin(), union_of_shards.end()),
                     unsharded_names);
      }
    }
  }
  // The hash is FNV-1a of the name's bytes, fixed across platforms and releases.
  QB_ASSERT_EQ(quorbel::harness::name_hash(""), 0xcbf29ce484222325ULL);
  // The empty name leaves the starting value untouched, and "a" adds one round: the xor with 0x61
  // turns the low byte 0x25 into 0x44, then comes the multiplication by the FNV prime modulo 2^64.
  // A change to these values would move tests between hash shards.
  QB_ASSERT_EQ(quorbel::harness::name_hash("a"), 0xaf63dc4c8601ec8cULL);
}

QB_TEST_CASE(runner_shuffle_is_a_permutation_fixed_by_the_seed) {
  std::vector<const TestEntry*> base;
  for (const TestEntry& test : kRegistry) base.push_back(&test);
  auto first = base;
  auto again = base;
  quorbel::harness::shuffle_tests(first, 7);
  quorbel::harness::shuffle_tests(again, 7);
  QB_ASSERT(first == again);
  QB_ASSERT(std::ranges::is_permutation(first, base));
  // The sequence is defined here, not by the standard library: pin one order.
  std::vector<std::string_view> order;
  for (const TestEntry* test : first) order.push_back(test->name);
  // Holds for seed 7 and the four entries of kRegistry in their present order; adding or moving an
  // entry there changes it.
  QB_ASSERT_EQ(
      order, (std::vector<std::string_view>{"alpha_two", "beta_ignored", "alpha_one", "beta_one"}));
  std::set<std::vector<std::string_view>> orders;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    // Starts from the unshuffled order each time, so that the seed alone decides the result and
    // not the shuffles before it.
    auto shuffled = base;
    quorbel::harness::shuffle_tests(shuffled, seed);
    std::vector<std::string_view> seen;
    for (const TestEntry* test : shuffled) seen.push_back(test->name);
    orders.insert(seen);
  }
  QB_ASSERT(orders.size() > 12);  // 24 orders exist; 64 seeds reach most of them
}

QB_TEST_CASE(runner_outcome_follows_the_body_and_the_expected_failure_mode) {
  struct Case {
    TestEntry entry;
    bool run_ignored;
    Status status;
    std::string_view message_start;
  };
  using quorbel::harness::wrap;
  // The compile-only and no-run rows ask for ignored tests to be run and still expect ignored,
  // since ignored_reason looks at those two flags before the policy. Their body fails, so running
  // it by mistake would show up as a different status.
  const Case cases[] = {
      {entry("pass", &wrap<passes>), false, Status::passed, ""},
      {entry("fail", &wrap<fails>), false, Status::failed, "check failed at "},
      {entry("std", &wrap<throws_std>), false, Status::failed,
       "test threw std::runtime_error: boom"},
      {entry("unknown", &wrap<throws_unknown>), false, Status::failed,
       "test threw an exception of type int"},
      {ignored_entry("ignored"), false, Status::ignored, ""},
      {ignored_entry("ignored_run"), true, Status::passed, ""},
      {{.name = "reason", .ignored = true, .ignore_reason = "slow", .function = &wrap<fails>},
       false,
       Status::ignored,
       "slow"},
      {{.name = "compile", .compile_only = true, .function = &wrap<fails>},
       true,
       Status::ignored,
       "compile-only"},
      {{.name = "norun", .no_run = true, .function = &wrap<fails>},
       true,
       Status::ignored,
       "no-run"},
      {{.name = "xfail", .expected_failure = ExpectedFailure::any(), .function = &wrap<fails>},
       false,
       Status::passed,
       ""},
      {{.name = "xpass", .expected_failure = ExpectedFailure::any(), .function = &wrap<passes>},
       false,
       Status::failed,
       "test did not fail as expected"},
      {{.name = "xmsg",
        .expected_failure = ExpectedFailure::containing("boom"),
        .function = &wrap<throws_std>},
       false,
       Status::passed,
       ""},
      {{.name = "xother",
        .expected_failure = ExpectedFailure::containing("bang"),
        .function = &wrap<throws_std>},
       false,
       Status::failed,
       "failure did not contain expected string\n      failure: \"test threw std::runtime_error: "
       "boom\"\n     expected: \"bang\""},
  };
  for (const Case& c : cases) {
    const TestOutcome outcome = quorbel::harness::run_test(
        {&c.entry, quorbel::harness::ignored_reason(
                       c.entry, c.run_ignored ? IgnoredPolicy::include : IgnoredPolicy::skip)});
    QB_ASSERT_EQ(static_cast<int>(outcome.status), static_cast<int>(c.status));
    // Every message starts with the empty string, so rows with "" check the status and accept any
    // message.
    QB_ASSERT(outcome.message.starts_with(c.message_start));
  }
}

QB_TEST_CASE(runner_failing_check_releases_what_the_body_created) {
  constexpr TestEntry kGuarded = entry("guarded", &quorbel::harness::wrap<fails_holding_a_guard>);
  const TestOutcome outcome = quorbel::harness::run_test({&kGuarded, std::nullopt});
  QB_ASSERT(outcome.status == Status::failed);
  // Zero would also be the count if the body had not run at all; the failed status checked above
  // tells the two cases apart.
  QB_ASSERT_EQ(live_guards.load(), 0);
}

// Records every event, and the threads the tests ran on.
class Recorder final : public quorbel::harness::Reporter {
 public:
  // The handlers take no lock, which relies on run_tests calling its reporter from one thread at a
  // time. The lists are plain vectors, so a runner that reported from two workers at once would
  // corrupt them.
  void run_started(const quorbel::harness::RunStarted& event) override { started = event; }
  void test_started(const TestEntry& test) override { started_names.push_back(test.name); }
  void test_finished(const quorbel::harness::TestFinished& event) override {
    // Names arrive in the order tests finish, which with several workers need not be the order of
    // the selection; callers sort before comparing.
    finished_names.push_back(event.entry.name);
  }
  void run_finished(const quorbel::harness::RunSummary& summary) override { finished = summary; }
  void listed(std::span<const PlannedTest>) override {}

  quorbel::harness::RunStarted started;
  quorbel::harness::RunSummary finished;
  std::vector<std::string_view> started_names;
  std::vector<std::string_view> finished_names;
};

// Guards the set below, since the bodies that insert into it can run on several workers at the
// same moment.
std::mutex thread_mutex;
std::set<std::thread::id> test_threads;
void records_thread() {
  const std::lock_guard lock(thread_mutex);
  test_threads.insert(std::this_thread::get_id());
}

QB_TEST_CASE(runner_runs_everything_once_on_at_most_as_many_threads_as_tests) {
  using quorbel::harness::wrap;
  constexpr TestEntry kSuite[] = {
      entry("a", &wrap<records_thread>), entry("b", &wrap<fails>),
      entry("c", &wrap<records_thread>), ignored_entry("d"),
      entry("e", &wrap<throws_std>),
  };
  quorbel::harness::Selection selection;
  for (const TestEntry& test : kSuite) {
    selection.tests.push_back({&test, quorbel::harness::ignored_reason(test, IgnoredPolicy::skip)});
  }
  // Set by hand, as no selection query ran: the figure just has to come back unchanged in the
  // summary.
  selection.filtered_out = 2;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    // Done between runs, when no body is inserting, hence without the mutex. Without it the ids of
    // one round would count in the next.
    test_threads.clear();
    Recorder recorder;
    const auto summary = quorbel::harness::run_tests(selection, {.threads = threads}, recorder);
    // Five tests bound the workers: 1, 3 and 64 requested threads give 1, 3 and 5. The ignored
    // test is among the five, and it is reported as started and finished like the rest.
    QB_ASSERT_EQ(recorder.started.threads, std::min<std::size_t>(threads, 5));
    QB_ASSERT_EQ(recorder.started.test_count, 5);
    QB_ASSERT_EQ(summary.passed, 2);
    QB_ASSERT_EQ(summary.failed, 2);
    QB_ASSERT_EQ(summary.ignored, 1);
    QB_ASSERT_EQ(summary.filtered_out, 2);
    QB_ASSERT_EQ(recorder.finished.failed, 2);
    std::ranges::sort(recorder.finished_names);
    QB_ASSERT_EQ(recorder.finished_names, (std::vector<std::string_view>{"a", "b", "c", "d", "e"}));
    if (threads == 1) {
      // One worker: the calling thread alone, in selection order.
      QB_ASSERT_EQ(recorder.started_names,
                   (std::vector<std::string_view>{"a", "b", "c", "d", "e"}));
      QB_ASSERT_EQ(test_threads.size(), 1);
    }
  }
}

QB_TEST_CASE(runner_fail_fast_starts_nothing_after_a_failure) {
  using quorbel::harness::wrap;
  constexpr TestEntry kSuite[] = {entry("a", &wrap<passes>), entry("b", &wrap<fails>),
                                  entry("c", &wrap<passes>), entry("d", &wrap<passes>)};
  quorbel::harness::Selection selection;
  for (const TestEntry& test : kSuite) selection.tests.push_back({&test, std::nullopt});
  Recorder recorder;
  const auto summary =
      quorbel::harness::run_tests(selection, {.threads = 1, .fail_fast = true}, recorder);
  // One worker makes this exact: a passes, b fails, and c and d are never taken. With more workers
  // c could already be running when b fails.
  QB_ASSERT_EQ(recorder.started_names, (std::vector<std::string_view>{"a", "b"}));
  QB_ASSERT_EQ(summary.passed, 1);
  QB_ASSERT_EQ(summary.failed, 1);
}

// Long enough in numbers to let helpers join: sixteen in a row would keep one thread busy for at
// least 32 ms.
void sleeps() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Tests of a serial group never overlap, while the rest of the run goes on
// in parallel beside them.
std::atomic<int> in_group_a{0};
std::atomic<int> in_group_b{0};
std::atomic<int> running_now{0};
std::atomic<int> most_in_a{0};
std::atomic<int> most_in_b{0};
std::atomic<int> most_running{0};
// Raises `most` to `value` unless it is already as high. A failed exchange loads the current value
// into `seen`, and the condition is tested again: with most at 2 and value 3, another thread
// storing 4 first makes the exchange fail, seen becomes 4 and the loop ends with 4 kept.
void raise_to(std::atomic<int>& most, int value) {
  for (int seen = most.load(); seen < value && !most.compare_exchange_weak(seen, value);) {
  }
}
// The counters are template arguments so that each instantiation is a plain function without
// parameters, which `wrap` can take. Null pointers stand for a test outside any group, and `if
// constexpr` keeps them from being dereferenced.
template <std::atomic<int>* Inside, std::atomic<int>* Most>
void takes_its_turn() {
  // Uses the value the increment itself returns. A second test entering the group therefore sees 2
  // and records it, however soon the first one leaves; a separate read could miss the overlap.
  if constexpr (Inside != nullptr) raise_to(*Most, ++*Inside);
  raise_to(most_running, ++running_now);
  // Stays inside long enough for other workers to enter, so that a missing lock on the group would
  // be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(4));
  --running_now;
  if constexpr (Inside != nullptr) --*Inside;
}

// QB_SERIAL names the group; QB_SERIAL() is one group too.
static_assert(quorbel::harness::detail::case_entry("t", "f", 1, 1, nullptr, QB_SERIAL("a"))
                  .serial_group == quorbel::harness::serial_group_id("a"));
static_assert(
    quorbel::harness::detail::case_entry("t", "f", 1, 1, nullptr, QB_SERIAL()).serial_group != 0);

QB_TEST_CASE(runner_serial_groups_never_overlap) {
  using quorbel::harness::serial_group_id;
  using quorbel::harness::wrap;
  static constexpr TestEntry kInA = {.name = "a",
                                     .serial_group = serial_group_id("a"),
                                     .function = &wrap<takes_its_turn<&in_group_a, &most_in_a>>};
  static constexpr TestEntry kInB = {.name = "b",
                                     .serial_group = serial_group_id("b"),
                                     .function = &wrap<takes_its_turn<&in_group_b, &most_in_b>>};
  static constexpr TestEntry kFree = {.name = "free",
                                      .function = &wrap<takes_its_turn<nullptr, nullptr>>};
  quorbel::harness::Selection selection;
  for (int i = 0; i < 8; ++i) {
    // Eight rounds give 16 tests of group a, 8 of b and 8 free ones. Two of group a stand side by
    // side so that neighbours in the selection compete for the same group. One worker alone would
    // need at least 32 times 4 ms, which leaves helpers time to join.
    for (const TestEntry* test : {&kInA, &kInA, &kInB, &kFree}) {
      selection.tests.push_back({test, std::nullopt});
    }
  }
  Recorder recorder;
  const auto summary = quorbel::harness::run_tests(selection, {.threads = 6}, recorder);
  QB_CHECK_EQ(summary.passed, selection.tests.size());
  QB_CHECK_EQ(most_in_a.load(), 1);
  QB_CHECK_EQ(most_in_b.load(), 1);
  QB_CHECK_GE(most_running.load(), 2);  // the groups and the rest beside each other
}

// Linux lists one directory per thread of the process there, the calling thread included. The
// iterator is single-pass and used up by the count, so each call opens a new one and sees the
// current threads.
std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether this process is down to `threads` threads within two seconds.
bool back_to(std::size_t threads) {
  // Polls, 400 times 5 ms at most, because a thread that is ending can remain listed for a moment
  // after the run has returned.
  for (int i = 0; i < 400 && thread_count() > threads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Counts once more, so that a thread gone during the last sleep is not held against the run.
  // Fewer threads than asked for are fine too.
  return thread_count() <= threads;
}

QB_TEST_CASE(runner_helpers_end_with_the_run) {
  using quorbel::harness::wrap;
  static constexpr TestEntry kQuick = entry("quick", &wrap<passes>);
  static constexpr TestEntry kSlow = entry("slow", &wrap<sleeps>);
  static constexpr TestEntry kFails = entry("fails", &wrap<fails>);
  const auto suite = [](std::initializer_list<std::pair<const TestEntry*, std::size_t>> parts) {
    quorbel::harness::Selection selection;
    for (const auto& [test, count] : parts) {
      // Repeats one entry `count` times: a selection may hold the same entry more than once, and
      // each place in it is a run of its own.
      selection.tests.insert(selection.tests.end(), count, {test, std::nullopt});
    }
    return selection;
  };
  struct Case {
    std::string_view what;
    quorbel::harness::Selection selection;
    RunConfig config;
  };
  const Case cases[] = {
      {"quick tests", suite({{&kQuick, 50}}), {.threads = 4}},
      {"quick tests, output watched", suite({{&kQuick, 50}}), {.threads = 4, .watch_output = true}},
      // Helpers join, and start one another.
      {"slow tests", suite({{&kSlow, 16}}), {.threads = 4}},
      {"slow tests, output watched", suite({{&kSlow, 16}}), {.threads = 4, .watch_output = true}},
      // The run stops with tests left, while helpers that joined for the
      // slow tests wait for work worth taking.
      {"fail-fast stop",
       suite({{&kSlow, 8}, {&kQuick, 20000}, {&kFails, 1}, {&kQuick, 10}}),
       {.threads = 4, .fail_fast = true}},
  };
  // Alone in its process, a test runs on the calling thread with no helper.
  if (thread_count() != 1) QB_SKIP("needs a process of its own, as ctest runs it");
  // A sanitizer's runtime may start a thread of its own with the first one.
  std::thread([] {}).join();
  // Taken after the short-lived thread above, so that a thread the runtime started along with it
  // belongs to the baseline and is not mistaken for a leftover helper.
  const std::size_t baseline = thread_count();
  std::vector<std::string_view> left_threads;
  for (const Case& test : cases) {
    Recorder recorder;
    (void)quorbel::harness::run_tests(test.selection, test.config, recorder);
    // Collects names instead of stopping at the first, so one failure shows all the cases
    // concerned. A helper that lives on also counts against the cases after it, so the first name
    // listed is the one to look at.
    if (!back_to(baseline)) left_threads.push_back(test.what);
  }
  QB_ASSERT_EQ(left_threads, std::vector<std::string_view>{});
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
