// A run of a thousand tests: how reports reach a pipe (the pretty and terse
// formats write it in a few blocks, the text the same as line by line), and
// a repetition of them past what a run may hold.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/harness.hpp"
#include "test_support/lines.hpp"
#include "test_support/masking.hpp"
#include "test_support/run.hpp"

namespace {

using quorbel::test_support::Completed;

std::string block_name(int i) {
  std::string digits = std::to_string(i);
  return "block_" + std::string(4 - digits.size(), '0') + digits;
}

std::vector<std::string> sorted_lines(std::string_view text) {
  std::vector<std::string> lines = quorbel::test_support::lines_of(text);
  std::ranges::sort(lines);
  return lines;
}

QB_TEST_CASE(block_writes_few_blocks_into_a_pipe) {
  std::string pretty = "\nrunning 1000 tests\n";
  for (int i = 0; i < 1000; ++i) pretty += "test " + block_name(i) + " ... ok\n";
  pretty +=
      "\ntest result: ok. 1000 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
      "finished in Xs\n\n";
  const std::string terse = "\nrunning 1000 tests\n" + std::string(1000, '.') +
                            "\n\ntest result: ok. 1000 passed; 0 failed; 0 ignored; 0 measured; "
                            "0 filtered out; finished in Xs\n\n";
  for (const std::string threads : {"1", "4"}) {
    for (const auto& [format, expected] :
         {std::pair{"pretty", pretty}, std::pair{"terse", terse}}) {
      const Completed run =
          quorbel::test_support::run(THOUSAND_PATH, {"--test-threads", threads, "--format", format},
                                     {.count_stdout_writes = true});
      QB_ASSERT_EQ(run.exit_status, 0);
      QB_ASSERT(run.stdout_writes <= 10);
      std::string out = quorbel::test_support::mask_times(run.out);
      if (threads != "1" && format == std::string_view("pretty")) {
        // Several workers finish in any order: compare the lines as a set.
        QB_ASSERT_EQ(sorted_lines(out), sorted_lines(expected));
        continue;
      }
      QB_ASSERT_EQ(out, expected);
    }
  }
  // The json format still writes a line at a time: each event when it happens.
  const Completed json = quorbel::test_support::run(
      THOUSAND_PATH,
      {"--test-threads", "1", "--format", "json", "--exact", "block_0001", "block_0002"},
      {.count_stdout_writes = true});
  QB_ASSERT_EQ(json.stdout_writes, 6);
}

// A thousand tests repeated past what a run may hold (each repetition is an
// entry made before the run) are refused before anything runs, never a
// crash for want of memory.
QB_TEST_CASE(block_repeat_refuses_more_runs_than_a_run_may_hold) {
  const Completed run = quorbel::test_support::run(THOUSAND_PATH, {"--repeat", "100000"});
  QB_ASSERT_EQ(run.exit_status, 101);
  QB_ASSERT_EQ(run.out, "");
  QB_ASSERT_EQ(run.err,
               "error: --repeat 100000 over 1000 tests makes 100000000 runs, more than the 1000000 "
               "a run may hold\n");
}

}  // namespace

QB_REGISTERED_TEST_MAIN()
