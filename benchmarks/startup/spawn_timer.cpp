// Times whole processes (stdout and stderr to /dev/null), in microseconds.
//
//   spawn_timer RUNS PROGRAM [ARGUMENTS...]
//     runs a command RUNS times and prints the median and the mean wall time
//     of one run and the median CPU time (user and system, of the process
//     and its threads);
//   spawn_timer --pair PAIRS PROGRAM_A [ARGUMENTS...] -- PROGRAM_B [ARGUMENTS...]
//     runs A and B in turn, PAIRS times (A B, then B A, ...), and prints the
//     median of the pairs' ratios A / B of wall and of CPU time, with the
//     95 % interval of the wall ratio's median, and the median times of A
//     and B. Two runs side by side see the same speed of a host whose speed
//     drifts; medians of blocks of runs apart do not.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

extern char** environ;

namespace {

struct Times {
  double wall_us = 0;
  double cpu_us = 0;
};

// One run of `argv` (null-terminated); nothing if it did not start or did
// not exit normally.
std::optional<Times> run_once(char** argv, const posix_spawn_file_actions_t& actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    return std::nullopt;
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "the program did not exit normally\n");
    return std::nullopt;
  }
  const auto to_micros = [](const timeval& time) { return time.tv_sec * 1e6 + time.tv_usec; };
  return Times{wall, to_micros(usage.ru_utime) + to_micros(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

int time_one(int runs, char** argv, const posix_spawn_file_actions_t& actions) {
  std::vector<double> micros;
  std::vector<double> cpu_micros;
  for (int i = 0; i < runs; ++i) {
    const auto times = run_once(argv, actions);
    if (!times) return 1;
    micros.push_back(times->wall_us);
    cpu_micros.push_back(times->cpu_us);
  }
  const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / runs;
  std::printf("median_us %.1f mean_us %.1f cpu_median_us %.1f\n", median(micros), mean,
              median(cpu_micros));
  return 0;
}

int time_pair(int pairs, char** a, char** b, const posix_spawn_file_actions_t& actions) {
  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  std::vector<double> a_micros;
  std::vector<double> b_micros;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which goes first, so that neither always follows the other.
    const auto first = run_once(i % 2 == 0 ? a : b, actions);
    const auto second = first ? run_once(i % 2 == 0 ? b : a, actions) : std::nullopt;
    if (!second) return 1;
    const Times& at = i % 2 == 0 ? *first : *second;
    const Times& bt = i % 2 == 0 ? *second : *first;
    wall_ratios.push_back(at.wall_us / bt.wall_us);
    cpu_ratios.push_back(bt.cpu_us > 0 ? at.cpu_us / bt.cpu_us : 1.0);
    a_micros.push_back(at.wall_us);
    b_micros.push_back(bt.wall_us);
  }
  // The median's 95 % interval without assuming a distribution: the order
  // statistics n/2 ± 1.96 √n / 2.
  std::vector<double> sorted = wall_ratios;
  std::ranges::sort(sorted);
  const double n = static_cast<double>(sorted.size());
  const auto rank = [&](double at) {
    return sorted[static_cast<std::size_t>(std::clamp(std::round(at), 0.0, n - 1))];
  };
  const double spread = 1.96 * std::sqrt(n) / 2;
  std::printf(
      "ratio_median %.4f ratio_low %.4f ratio_high %.4f cpu_ratio_median %.4f "
      "a_median_us %.1f b_median_us %.1f\n",
      median(wall_ratios), rank(n / 2 - spread), rank(n / 2 + spread), median(cpu_ratios),
      median(a_micros), median(b_micros));
  return 0;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s RUNS PROGRAM [ARGUMENTS...]\n"
               "       %s --pair PAIRS PROGRAM_A [ARGUMENTS...] -- PROGRAM_B [ARGUMENTS...]\n",
               self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pair = argc > 1 && std::strcmp(argv[1], "--pair") == 0;
  char** rest = argv + (pair ? 2 : 1);
  const int count = argc > (pair ? 3 : 2) ? std::atoi(rest[0]) : 0;
  if (count < 1) return usage(argv[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!pair) return time_one(count, rest + 1, actions);
  char** a = rest + 1;
  char** split = a;
  while (*split != nullptr && std::strcmp(*split, "--") != 0) ++split;
  if (*split == nullptr || split == a || split[1] == nullptr) return usage(argv[0]);
  *split = nullptr;  // ends A's arguments
  return time_pair(count, a, split + 1, actions);
}
