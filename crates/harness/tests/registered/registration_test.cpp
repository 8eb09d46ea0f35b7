// Registries spread over files, from the outside: the three-file suite lists
// and runs its tests in name order, and a name registered in two files stops
// the executable before anything runs.
#include <string>
#include <vector>

#include "child_process/run.hpp"
#include "harness/harness.hpp"

namespace {

using quorbel::child_process::Completed;

void registration_merges_the_files_in_name_order() {
  const Completed listing = quorbel::child_process::run(REGISTERED_PATH, {"--list"});
  QB_ASSERT_EQ(listing.exit_status, 0);
  QB_ASSERT_EQ(listing.out,
               "registered_a_first: test\nregistered_b_second: test\nregistered_c_third: test\n"
               "registered_d_fourth: test\nregistered_e_fifth: test\n\n5 tests, 0 benchmarks\n");
  const Completed run = quorbel::child_process::run(REGISTERED_PATH, {"--test-threads", "1"});
  QB_ASSERT_EQ(run.exit_status, 0);
  QB_ASSERT(run.out.find("test registered_a_first ... ok\ntest registered_b_second ... ok\n"
                         "test registered_c_third ... ok\ntest registered_d_fourth ... ok\n"
                         "test registered_e_fifth ... ok\n") != std::string::npos);
  const Completed exact =
      quorbel::child_process::run(REGISTERED_PATH, {"--exact", "registered_d_fourth"});
  QB_ASSERT(exact.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out") !=
            std::string::npos);
}

void registration_refuses_a_name_registered_twice() {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--list"}, {"--exact", "registered_twice"}}) {
    const Completed run = quorbel::child_process::run(DUPLICATE_PATH, arguments);
    QB_ASSERT_EQ(run.exit_status, 101);
    QB_ASSERT_EQ(run.out, "");
    QB_ASSERT_EQ(run.err,
                 "error: test registered_twice is registered twice "
                 "(crates/harness/tests/registered/duplicate_first.cpp and "
                 "crates/harness/tests/registered/duplicate_second.cpp)\n");
  }
  // A run that selects only the name registered once still sees the clash
  // when it looks at every name.
  const Completed other = quorbel::child_process::run(DUPLICATE_PATH, {"once"});
  QB_ASSERT_EQ(other.exit_status, 101);
}

constexpr quorbel::harness::TestEntry kTests[] = {
    QB_TEST(registration_merges_the_files_in_name_order),
    QB_TEST(registration_refuses_a_name_registered_twice),
};

}  // namespace

QB_TEST_MAIN(kTests)
