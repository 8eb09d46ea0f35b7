// Times whole processes: runs a command RUNS times (stdout and stderr to
// /dev/null) and prints the median and the mean wall time of one run and the
// median CPU time (user and system, of the process and its threads) in
// microseconds.
//
//   spawn_timer RUNS PROGRAM [ARGUMENTS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: %s RUNS PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<double> micros;
  std::vector<double> cpu_micros;
  micros.reserve(static_cast<std::size_t>(runs));
  cpu_micros.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    const auto to_micros = [](const timeval& time) { return time.tv_sec * 1e6 + time.tv_usec; };
    cpu_micros.push_back(to_micros(usage.ru_utime) + to_micros(usage.ru_stime));
    if (!WIFEXITED(status)) {
      std::fprintf(stderr, "the program did not exit normally\n");
      return 1;
    }
  }
  std::ranges::sort(micros);
  std::ranges::sort(cpu_micros);
  const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / runs;
  std::printf("median_us %.1f mean_us %.1f cpu_median_us %.1f\n", micros[micros.size() / 2], mean,
              cpu_micros[cpu_micros.size() / 2]);
  return 0;
}
