// A thousand passing tests, block_0000 to block_0999: enough output to show
// how the report is written. Run as a child process by block_writes_test;
// not registered with CTest.
#include <array>
#include <cstddef>
#include <string_view>

#include "quorbel/harness.hpp"

namespace {

constexpr std::size_t kCount = 1000;
constexpr std::size_t kNameSize = 10;  // "block_0000"

constexpr auto kNames = [] {
  std::array<char, kCount * kNameSize> names{};
  for (std::size_t i = 0; i < kCount; ++i) {
    const char digits[] = {char('0' + i / 1000), char('0' + i / 100 % 10), char('0' + i / 10 % 10),
                           char('0' + i % 10)};
    const char prefix[] = "block_";
    for (std::size_t c = 0; c < 6; ++c) names[i * kNameSize + c] = prefix[c];
    for (std::size_t c = 0; c < 4; ++c) names[i * kNameSize + 6 + c] = digits[c];
  }
  return names;
}();

void passes() {}

constexpr auto kTests = [] {
  std::array<quorbel::harness::TestEntry, kCount> tests{};
  for (std::size_t i = 0; i < kCount; ++i) {
    tests[i].name = std::string_view(kNames.data() + i * kNameSize, kNameSize);
    tests[i].function = &quorbel::harness::wrap<passes>;
  }
  return tests;
}();

}  // namespace

QB_TEST_MAIN(kTests)
