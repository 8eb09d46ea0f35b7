#!/usr/bin/env python3
"""Builds the benchmarks (preset "bench") and prints their results as tables.

  benchmarks/run_benchmarks.py [--runs N] [--no-repository] [--no-startup] [--no-harness]
                               [--harness-tables NAME,...]
  benchmarks/run_benchmarks.py --isolation-only

Repository: time per operation and heap bytes per stored record, for stores of
1,000 to 1,000,000 recipients (2 packages and 3 active items each).
Start-up: whole processes, api_smoke_tests beside an empty C++ program and a
GoogleTest binary with the same three tests: median wall time of N start-ups
(spawn_timer), in rounds of 5 per program in turn, the median of each
round's ratio to the empty program, and instructions of one run (valgrind's
callgrind); and what one more thread costs a process of about 1 ms
(one_more_thread), pairs in turn (spawn_timer --pair).
Harness: the tables of harness_benchmark.py, by name: trivial suites beside
GoogleTest, sleeping tests, test cases, PIE, CTest, start-up as users link
it, listing beside libtest, isolation beside a fork, CTest discovery and
supervision (discovery_benchmark.py), and the compile tables.
"""
import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs)


def build():
    run(["cmake", "--preset", "bench"], cwd=ROOT)
    run(["cmake", "--build", "--preset", "bench"], cwd=ROOT)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} hardware threads, Linux {platform.release()}"


def repository_table():
    out = os.path.join(BUILD, "repository_benchmark.json")
    run([os.path.join(BUILD, "benchmarks", "repository_benchmark"),
         f"--benchmark_out={out}", "--benchmark_out_format=json"])
    with open(out, encoding="utf-8") as results:
        benchmarks = json.load(results)["benchmarks"]
    rows = {}
    memory = {}
    for b in benchmarks:
        name, size = b["name"].split("/")[:2]
        if "items_per_second" in b:  # batches of upserts: time per record
            micros = 1e6 / b["items_per_second"]
        else:
            micros = b["real_time"] if b["time_unit"] == "us" else b["real_time"] / 1e3
        rows.setdefault(name, {})[int(size)] = micros
        if "bytes_per_record" in b:
            memory[int(size)] = b["bytes_per_record"]
    sizes = sorted(memory) or sorted({s for r in rows.values() for s in r})
    lines = ["| operation (µs) | " + " | ".join(f"{s:,}" for s in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for name, by_size in rows.items():
        lines.append(f"| {name} | " + " | ".join(f"{by_size.get(s, float('nan')):.2f}" for s in sizes) + " |")
    lines.append("| heap bytes per record | " + " | ".join(f"{memory.get(s, 0):.0f}" for s in sizes) + " |")
    return "\n".join(lines)


def median_micros(program, arguments, runs):
    result = run([os.path.join(BUILD, "benchmarks", "spawn_timer"), str(runs), program, *arguments])
    return float(re.search(r"median_us ([0-9.]+)", result.stdout).group(1))


def instructions(program, arguments):
    if shutil.which("valgrind") is None:
        return None
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program,
                             *arguments], text=True, capture_output=True)
    found = re.search(r"Collected : ([0-9]+)", result.stderr)
    return int(found.group(1)) if found else None


def startup_table(runs):
    # Every program is timed from a copy in one directory, so that all are
    # files written the same way: here the smoke binary started from the
    # file its linker had just written took about 1.1 times as long as from
    # a copy of it, in the same directory (the empty program's one page of
    # code shows no such difference).
    with tempfile.TemporaryDirectory() as directory:
        def copy(path):
            return shutil.copy2(path, directory)
        smoke = copy(os.path.join(BUILD, "crates", "service", "api_smoke_tests"))
        programs = [
            ("empty program (`int main() {}`, g++ -O2)",
             copy(os.path.join(BUILD, "benchmarks", "empty_main")), []),
            ("api_smoke_tests, all three tests", smoke, []),
            ("api_smoke_tests, all three, `--test-threads 1`", smoke, ["--test-threads", "1"]),
            ("api_smoke_tests `runtime_status` (one test)", smoke, ["runtime_status"]),
            ("api_smoke_tests `--list`", smoke, ["--list"]),
        ]
        gtest = os.path.join(BUILD, "benchmarks", "gtest_smoke_tests")
        if os.path.exists(gtest):
            programs.append(("GoogleTest binary, same three tests", copy(gtest), []))
        return startup_lines(programs, runs)


def thread_cost_table(pairs=600):
    # The floor under default threads beside one thread, and under the
    # smoke start-up beside one thread: a process of about 1 ms with one
    # thread more, run in turn with the same process without it.
    import harness_benchmark
    program = os.path.join(BUILD, "benchmarks", "one_more_thread")
    timer = os.path.join(BUILD, "benchmarks", "spawn_timer")
    rows = [("waits in 200 µs steps, woken to end before the process ends", "woken"),
            ("the same, left for the process's end to end", "left")]
    lines = ["| one more thread in a 1 ms program | µs more | × no thread | 95 % interval |",
             "|---|---:|---:|---:|"]
    for label, mode in rows:
        value = harness_benchmark.side_by_side(timer, (program, [mode]), (program, ["none"]), pairs)
        lines.append(f"| {label} | {value['a_median_us'] - value['b_median_us']:.0f} | "
                     f"{value['ratio_median']:.3f} | "
                     f"{value['ratio_low']:.3f}–{value['ratio_high']:.3f} |")
    return "\n".join(lines)


def startup_lines(programs, runs):
    # Many short rounds, the programs in turn: each round's ratio to the
    # empty program compares start-ups a few milliseconds apart, so that the
    # host's drift in speed (large on a shared virtual machine) cancels out.
    per_round = 5
    times = {label: [] for label, _, _ in programs}
    ratios = {label: [] for label, _, _ in programs}
    for _ in range(max(runs // per_round, 1)):
        base = None
        for label, program, arguments in programs:
            micros = median_micros(program, arguments, per_round)
            base = base or micros
            times[label].append(micros)
            ratios[label].append(micros / base)
    base_instructions = instructions(programs[0][1], programs[0][2])
    lines = ["| program | wall time (µs, median) | × empty | instructions | × empty |",
             "|---|---:|---:|---:|---:|"]
    for label, program, arguments in programs:
        count = instructions(program, arguments)
        ratio = f"{count / base_instructions:.2f}" if count and base_instructions else "n/a"
        lines.append(f"| {label} | {statistics.median(times[label]):.0f} | "
                     f"{statistics.median(ratios[label]):.2f} | "
                     f"{count if count else 'n/a':,} | {ratio} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=2000, help="start-ups per program (default 2000)")
    parser.add_argument("--no-repository", action="store_true", help="skip the repository benchmarks")
    parser.add_argument("--no-startup", action="store_true", help="skip the start-up comparison")
    parser.add_argument("--no-harness", action="store_true",
                        help="skip the harness comparison with GoogleTest")
    parser.add_argument("--harness-sizes", default="1,10,100,1000,10000,100000",
                        help="suite sizes of the harness comparison (comma-separated)")
    parser.add_argument("--isolation-only", action="store_true",
                        help="only the table of --isolate's cost per test")
    parser.add_argument("--harness-tables", default=None,
                        help="only these tables of the harness comparison (comma-separated: "
                             "suites, sleeping, cases, pie, ctest, linked, libtest, isolation, "
                             "discovery, compile, realistic)")
    options = parser.parse_args()
    import harness_benchmark
    only = options.harness_tables.split(",") if options.harness_tables else None
    unknown = [name for name in only or [] if name not in harness_benchmark.TABLES]
    if unknown:
        parser.error(f"unknown harness tables: {', '.join(unknown)}")
    build()
    print(f"Machine: {machine()}\n")
    if options.isolation_only:
        import harness_benchmark
        print(harness_benchmark.isolation_table(
            BUILD, os.path.join(BUILD, "benchmarks", "spawn_timer"), os.cpu_count() or 2) + "\n")
        return 0
    if not options.no_repository:
        print("Repository (2 packages and 3 active items per recipient)\n")
        print(repository_table() + "\n")
    if not options.no_startup:
        print(f"Start-up ({options.runs} start-ups per program)\n")
        print(startup_table(options.runs) + "\n")
        print("One more thread (one_more_thread, 600 pairs in turn beside no thread)\n")
        print(thread_cost_table() + "\n")
    if not options.no_harness:
        sizes = [int(size) for size in options.harness_sizes.split(",")]
        print("Harness beside GoogleTest (trivial tests, 100 per file)\n")
        print(harness_benchmark.tables(BUILD, sizes, only) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
