#!/usr/bin/env python3
"""CTest discovery beside GoogleTest's, and what --supervise costs a CTest test.

  benchmarks/discovery_benchmark.py [--build DIR] [--sizes 1000,10000,100000] [--rounds N]
                                    [--no-supervise]

Discovery: cmake/discover_tests.cmake (quorbel_add_test's) and CMake's own
GoogleTestAddTests.cmake (gtest_discover_tests's), each run as its build step
runs it (cmake -P, with the arguments its helper gives), on stand-in
executables that print the listing of N trivial tests, 100 to a file, as
each framework prints it: the harness's JSON lines (with a source path and
positions, as QB_TEST_CASE gives them) and --gtest_list_tests. The listing
itself is left out of the figures (the harness's is timed beside
GoogleTest's in harness_benchmark.py); what remains is the script's own
work, the part that grows with N. In turn, ours then GoogleTest's, `rounds`
times; the medians of the wall times and of the pairwise ratios.

Supervision: a suite of 1,000 trivial tests (10 files, built against the
harness in DIR, -O2, -no-pie), discovered, and run under `ctest -j8` as
discovered and with --supervise taken out of every command, in turn; the
median of the pairwise differences per test. Then one of its tests picked
as CTest picks it, started 600 times in turn with and without --supervise
(spawn_timer --pair, when DIR has it).

DIR is a build of this project whose crates/harness holds the libraries
(default build/bench, which run_benchmarks.py builds).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import harness_benchmark

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DISCOVER = os.path.join(ROOT, "cmake", "discover_tests.cmake")


def cmake_root():
    with tempfile.NamedTemporaryFile("w", suffix=".cmake", delete=False) as script:
        script.write('message("${CMAKE_ROOT}")\n')
    try:
        result = subprocess.run(["cmake", "-P", script.name], check=True, text=True,
                                capture_output=True)
    finally:
        os.unlink(script.name)
    return result.stderr.strip()


def write_stand_in(directory, name, text):
    """An executable that prints `text`, whatever it is asked."""
    listing = os.path.join(directory, name + ".txt")
    with open(listing, "w", encoding="utf-8") as out:
        out.write(text)
    program = os.path.join(directory, name)
    with open(program, "w", encoding="utf-8") as out:
        out.write(f"#!/bin/sh\nexec cat '{listing}'\n")
    os.chmod(program, 0o755)
    return program


def ours_listing(count):
    lines = ['{ "type": "suite", "event": "discovery" }']
    for i in range(count):
        line = 3 + i % harness_benchmark.PER_FILE
        lines.append(
            f'{{ "type": "test", "event": "discovered", "name": "{harness_benchmark.test_name(i)}", '
            f'"ignore": false, "ignore_message": "", "source_path": '
            f'"cases_{i // harness_benchmark.PER_FILE:04d}.cpp", "start_line": {line}, '
            f'"start_col": 14, "end_line": {line}, "end_col": 28 }}')
    lines.append(f'{{ "type": "suite", "event": "completed", "tests": {count}, "benchmarks": 0, '
                 f'"total": {count}, "ignored": 0 }}')
    return "\n".join(lines) + "\n"


def gtest_listing(count):
    lines = ["Running main() from gtest_main.cc", "Trivial."]
    lines += [f"  {harness_benchmark.test_name(i)}" for i in range(count)]
    return "\n".join(lines) + "\n"


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def discovery_table(sizes, rounds):
    gtest_script = os.path.join(cmake_root(), "Modules", "GoogleTestAddTests.cmake")
    lines = ["| tests | ours (s) | GoogleTest's (s) | × GoogleTest's |", "|---:|---:|---:|---:|"]
    with tempfile.TemporaryDirectory() as directory:
        for count in sizes:
            ours = write_stand_in(directory, f"ours_{count}", ours_listing(count))
            gtest = write_stand_in(directory, f"gtest_{count}", gtest_listing(count))
            ours_command = ["cmake", "-D", f"TEST_EXECUTABLE={ours}",
                            "-D", f"OUTPUT_FILE={ours}_tests.cmake", "-P", DISCOVER]
            # What gtest_discover_tests's build step passes, its defaults taken.
            gtest_command = ["cmake", "-D", "TEST_TARGET=gtest", "-D", f"TEST_EXECUTABLE={gtest}",
                             "-D", "TEST_EXECUTOR=", "-D", f"TEST_WORKING_DIR={directory}",
                             "-D", "TEST_EXTRA_ARGS=", "-D", "TEST_PROPERTIES=",
                             "-D", "TEST_PREFIX=", "-D", "TEST_SUFFIX=", "-D", "TEST_FILTER=",
                             "-D", "NO_PRETTY_TYPES=FALSE", "-D", "NO_PRETTY_VALUES=FALSE",
                             "-D", "TEST_LIST=gtest_TESTS",
                             "-D", f"CTEST_FILE={gtest}_tests.cmake",
                             "-D", "TEST_DISCOVERY_TIMEOUT=60", "-D", "TEST_XML_OUTPUT_DIR=",
                             "-P", gtest_script]
            ours_times, gtest_times, ratios = [], [], []
            for _ in range(rounds):
                ours_times.append(seconds(ours_command))
                gtest_times.append(seconds(gtest_command))
                ratios.append(ours_times[-1] / gtest_times[-1])
            median = statistics.median
            lines.append(f"| {count:,} | {median(ours_times):.3f} | {median(gtest_times):.3f} | "
                         f"{median(ratios):.2f} |")
    return "\n".join(lines)


def ctest_dir(directory, name, tests_text):
    folder = os.path.join(directory, name)
    os.makedirs(folder)
    tests = os.path.join(folder, "tests.cmake")
    with open(tests, "w", encoding="utf-8") as out:
        out.write(tests_text)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as out:
        out.write(f'include("{tests}")\n')
    return folder


def supervision_table(build, rounds, count=1000, jobs=8):
    with tempfile.TemporaryDirectory() as directory:
        suite, _ = harness_benchmark.build_suites(build, count, directory, os.cpu_count() or 2,
                                                  gtest=False)
        discovered = os.path.join(directory, "discovered.cmake")
        subprocess.run(["cmake", "-D", f"TEST_EXECUTABLE={suite}", "-D", f"OUTPUT_FILE={discovered}",
                        "-P", DISCOVER], check=True)
        with open(discovered, encoding="utf-8") as text:
            tests_text = text.read()
        if tests_text.count(" --supervise") != count:
            raise RuntimeError("the discovered commands do not pass --supervise")
        folders = {"supervised": ctest_dir(directory, "supervised", tests_text),
                   "alone": ctest_dir(directory, "alone", tests_text.replace(" --supervise", ""))}
        times = {name: [] for name in folders}
        for _ in range(rounds):
            for name, folder in folders.items():
                times[name].append(seconds(["ctest", "--test-dir", folder, f"-j{jobs}", "-Q"]))
        # One process alone, picked as CTest picks it, with and without.
        timer = os.path.join(build, "benchmarks", "spawn_timer")
        single = None
        if os.path.exists(timer):
            # (No `--` before the name: spawn_timer takes it for its own.)
            picked = ["--exact", "--no-tests=fail", harness_benchmark.test_name(0)]
            single = harness_benchmark.side_by_side(timer, (suite, ["--supervise", *picked]),
                                                    (suite, picked), 600)
    differences = [(a - b) / count * 1e6 for a, b in zip(times["supervised"], times["alone"])]
    ratios = [a / b for a, b in zip(times["supervised"], times["alone"])]
    median = statistics.median
    return "\n".join([
        f"| {count:,} trivial tests under ctest -j{jobs} | s | µs per test more | × without |",
        "|---|---:|---:|---:|",
        f"| as discovered (--supervise) | {median(times['supervised']):.2f} | "
        f"{median(differences):.0f} | {median(ratios):.3f} |",
        f"| --supervise taken out | {median(times['alone']):.2f} | | 1.000 |",
    ] + ([
        "",
        "| one test picked by name, 600 start-ups in turn | µs | µs more | × without |",
        "|---|---:|---:|---:|",
        f"| with --supervise | {single['a_median_us']:.0f} | "
        f"{single['a_median_us'] - single['b_median_us']:.0f} | {single['ratio_median']:.3f} |",
        f"| without | {single['b_median_us']:.0f} | | 1.000 |",
    ] if single else []))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="a build of this project with the harness's libraries")
    parser.add_argument("--sizes", default="1000,10000,100000",
                        help="suite sizes of the discovery comparison (comma-separated)")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each, in turn (default 5)")
    parser.add_argument("--no-supervise", action="store_true",
                        help="skip the cost of --supervise under CTest")
    options = parser.parse_args()
    sizes = [int(size) for size in options.sizes.split(",")]
    print("Discovery beside gtest_discover_tests's (stand-in executables, listing left out)\n")
    print(discovery_table(sizes, options.rounds) + "\n")
    if not options.no_supervise:
        print("--supervise under CTest, paired runs\n")
        print(supervision_table(options.build, options.rounds) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
