// Built, never run, by the two report_state_* tests (tests/CMakeLists.txt):
// a reporter's count that its abrupt ending reads, changed through
// ReportState::change, which compiles; and, with QUORBEL_PAST_THE_GATE,
// changed past the gate, which must not (a handler that took the output over
// could read it halfway through the change).
#include "reporters/tally.hpp"
#include "writers/output.hpp"
#include "writers/report_state.hpp"

namespace quorbel::harness {

class CountingReporter {
 public:
  explicit CountingReporter(Output& out) : tally_(out) {}

  void test_slow() {
#if defined(QUORBEL_PAST_THE_GATE)
    ++tally_.get().slow;
#else
    tally_.change([](Tally& tally) { ++tally.slow; });
#endif
  }
  [[nodiscard]] std::size_t slow() const {
    return tally_->slow;
  }

 private:
  ReportState<Tally> tally_;
};

std::size_t count_one_slow_test(Output& out) {
  CountingReporter reporter(out);
  reporter.test_slow();
  return reporter.slow();
}

}  // namespace quorbel::harness
