// The floor of a process per test from a process of a test executable's
// size: linked with a suite's tests and the harness as the test executable
// is, so that a fork copies the same mappings and page tables. With
// --fork-loop COUNT it forks COUNT children that end at once, one after
// another, each waited for; otherwise it is the suite's test executable.
//
//   same_size_fork --fork-loop COUNT
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quorbel/harness.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fork-loop") == 0) {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      if (child < 0 || ::waitpid(child, nullptr, 0) != child) return 1;
    }
    return 0;
  }
  return quorbel::harness::test_main(argc, argv);
}
