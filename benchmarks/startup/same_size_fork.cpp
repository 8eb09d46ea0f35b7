// The floor of a process per test from a process of a test executable's
// size: linked with a suite's tests and the harness as the test executable
// is, so that a fork copies the same mappings and page tables. With
// --fork-loop COUNT it forks COUNT children that end at once (`_exit`), one
// after another, each waited for; with --fork-exit-loop COUNT each child
// ends as a program does (`exit`: stdio flushed, atexit handlers, static
// destructors and the libraries' finalizers run), the floor of a child that
// runs a test and ends as a started one would; otherwise it is the suite's
// test executable.
//
//   same_size_fork --fork-loop COUNT
//   same_size_fork --fork-exit-loop COUNT
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quorbel/harness.hpp"

int main(int argc, char** argv) {
  const bool quick = argc == 3 && std::strcmp(argv[1], "--fork-loop") == 0;
  if (quick || (argc == 3 && std::strcmp(argv[1], "--fork-exit-loop") == 0)) {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0 && quick) ::_exit(0);
      if (child == 0) std::exit(0);
      if (child < 0 || ::waitpid(child, nullptr, 0) != child) return 1;
    }
    return 0;
  }
  return quorbel::harness::test_main(argc, argv);
}
