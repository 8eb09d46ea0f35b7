"""The harness beside GoogleTest on generated suites of N trivial tests.

Each suite is spread over files of at most 100 tests (10,000 tests in 100
files, 100,000 in 1,000), registered with QB_REGISTER_TESTS for ours and as
TEST()s for GoogleTest, both built with -O2 and linked dynamically, as
position-dependent executables (-fno-pie, -no-pie, as quorbel_add_test
builds them): a position-independent one has the loader relocate every
pointer of constant data at start, before any test is chosen (the PIE table
measures it, compiled and linked as a plain add_executable does). Whole
processes are timed in turn (ours, GoogleTest, ours, ...) and the table gives
the median time of ours and the median of the pairwise ratios. The same
suites written as QB_TEST_CASEs are timed beside the array form. Also: the
cost of one test under --isolate, forked by the fork server, beside starting
the executable again and beside a bare fork; a 1,000-test suite built by
quorbel_add_test and run under CTest, one process a test, -no-pie, PIE and
with the C++ runtime linked in, beside GoogleTest's discovered tests, under
-j1 and -j8; listing beside Rust's libtest; and what a test file costs to
compile beside doctest, Catch2 and GoogleTest (compile_benchmark.py).

Used by run_benchmarks.py, which builds the libraries first (preset bench).
"""
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import compile_benchmark

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PER_FILE = 100
CXX = "g++"
# Position-dependent code, as quorbel_add_test compiles for its -no-pie link
# (compile_all(..., pie=True): the compiler's default, code that may be a PIE).
FLAGS = ["-std=c++23", "-O2", "-fno-pie"]


def ours_includes():
    return ["-I" + os.path.join(ROOT, "crates", name, "include") for name in ("harness", "debug_text")]


def ours_libraries(build):
    return [os.path.join(build, "crates", "harness", "libquorbel_harness.a"),
            os.path.join(build, "crates", "debug_text", "libquorbel_debug_text.a"), "-pthread"]


def test_name(i):
    return f"trivial_{i:06d}"


def write_registered(directory, count, prefix, body, includes=""):
    """A suite of files of at most PER_FILE tests, each file's text made by
    body(names) after the harness's header and `includes`, and a main for
    registered tests."""
    files = []
    for first in range(0, count, PER_FILE):
        names = [test_name(i) for i in range(first, min(first + PER_FILE, count))]
        path = os.path.join(directory, f"{prefix}_{first // PER_FILE:04d}.cpp")
        with open(path, "w", encoding="utf-8") as out:
            out.write('#include "quorbel/harness.hpp"\n' + includes + 'namespace {\n' + body(names) +
                      "}  // namespace\n")
        files.append(path)
    main = os.path.join(directory, f"{prefix}_main.cpp")
    with open(main, "w", encoding="utf-8") as out:
        out.write('#include "quorbel/harness.hpp"\nQB_REGISTERED_TEST_MAIN()\n')
    return files + [main]


def write_ours(directory, count):
    """Arrays of QB_TESTs, registered with QB_REGISTER_TESTS."""
    def body(names):
        return ("".join(f"void {name}() {{}}\n" for name in names) +
                "constexpr quorbel::harness::TestEntry kTests[] = {\n" +
                "".join(f"    QB_TEST({name}),\n" for name in names) +
                "};\nQB_REGISTER_TESTS(kTests);\n")
    return write_registered(directory, count, "ours", body)


def write_sleeping(directory, count, millis):
    """Arrays of tests that each sleep `millis` milliseconds."""
    def body(names):
        return ("".join(f"void {name}() {{ std::this_thread::sleep_for("
                        f"std::chrono::milliseconds({millis})); }}\n" for name in names) +
                "constexpr quorbel::harness::TestEntry kTests[] = {\n" +
                "".join(f"    QB_TEST({name}),\n" for name in names) +
                "};\nQB_REGISTER_TESTS(kTests);\n")
    return write_registered(directory, count, "sleeping", body,
                            "#include <chrono>\n#include <thread>\n")


def write_cases(directory, count):
    """The same suite written as QB_TEST_CASEs: no array, in name order."""
    return write_registered(directory, count, "cases",
                            lambda names: "".join(f"QB_TEST_CASE({name}) {{}}\n" for name in names))


def write_gtest(directory, count):
    files = []
    for first in range(0, count, PER_FILE):
        path = os.path.join(directory, f"gtest_{first // PER_FILE:04d}.cpp")
        with open(path, "w", encoding="utf-8") as out:
            out.write("#include <gtest/gtest.h>\n")
            out.writelines(f"TEST(Trivial, {test_name(i)}) {{}}\n"
                           for i in range(first, min(first + PER_FILE, count)))
        files.append(path)
    return files


def compile_all(sources, extra, jobs, pie=False):
    flags = [flag for flag in FLAGS if flag != "-fno-pie"] if pie else FLAGS

    def one(source):
        subprocess.run([CXX, *flags, *extra, "-c", source, "-o", source + ".o"], check=True)
        return source + ".o"
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, sources))


def build_suites(build, count, directory, jobs, gtest=True):
    ours_objects = compile_all(write_ours(directory, count), ours_includes(), jobs)
    ours = os.path.join(directory, "ours")
    subprocess.run([CXX, "-no-pie", *ours_objects, *ours_libraries(build), "-o", ours], check=True)
    if not gtest:
        return ours, None
    gtest_objects = compile_all(write_gtest(directory, count), [], jobs)
    gtest = os.path.join(directory, "gtest")
    subprocess.run([CXX, "-no-pie", *gtest_objects, "-lgtest", "-lgtest_main", "-pthread", "-o",
                    gtest], check=True)
    return ours, gtest


def build_cases(build, count, directory, jobs):
    objects = compile_all(write_cases(directory, count), ours_includes(), jobs)
    cases = os.path.join(directory, "cases")
    subprocess.run([CXX, "-no-pie", *objects, *ours_libraries(build), "-o", cases], check=True)
    return cases


def wall_and_cpu_us(timer, program, arguments, runs):
    """Medians of the wall and of the CPU time of `runs` runs."""
    result = subprocess.run([timer, str(runs), program, *arguments], check=True, text=True,
                            capture_output=True)
    fields = result.stdout.split()
    return float(fields[1]), float(fields[fields.index("cpu_median_us") + 1])


def median_us(timer, program, arguments, runs):
    return wall_and_cpu_us(timer, program, arguments, runs)[0]


def paired_wall_and_cpu(timer, a, b, runs, rounds=5):
    """Medians of a's time and of the ratios a/b of wall and of CPU time over
    rounds run in turn."""
    times, walls, cpus = [], [], []
    for _ in range(rounds):
        wall_a, cpu_a = wall_and_cpu_us(timer, a[0], a[1], runs)
        wall_b, cpu_b = wall_and_cpu_us(timer, b[0], b[1], runs)
        times.append(wall_a)
        walls.append(wall_a / wall_b)
        cpus.append(cpu_a / cpu_b)
    return statistics.median(times), statistics.median(walls), statistics.median(cpus)


def paired(timer, a, b, runs, rounds=5):
    """Medians of a's time and of the ratios a/b over rounds run in turn."""
    time_a, ratio, _ = paired_wall_and_cpu(timer, a, b, runs, rounds)
    return time_a, ratio


def side_by_side(timer, a, b, pairs):
    """a beside b, run in turn `pairs` times (spawn_timer --pair): its figures
    by name, among them the median of the pairs' wall ratios a/b
    (ratio_median) with its 95 % interval (ratio_low, ratio_high)."""
    result = subprocess.run([timer, "--pair", str(pairs), a[0], *a[1], "--", b[0], *b[1]],
                            check=True, text=True, capture_output=True)
    fields = result.stdout.split()
    return {name: float(number) for name, number in zip(fields[::2], fields[1::2])}


def paired_rows(title, rows, sizes):
    """Table lines of `rows` (mode -> size -> (µs, ratio)), a column per size."""
    lines = [f"| {title} | " + " | ".join(f"{n:,}" for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for mode, by_size in rows.items():
        cells = [f"{by_size[n][0]:,.0f} ({by_size[n][1]:.2f})" for n in sizes]
        lines.append(f"| {mode} | " + " | ".join(cells) + " |")
    return lines


def runs_for(count):
    return max(3, min(200, 2_000_000 // max(count, 1) // 10))


def suite_table(build, timer, sizes, jobs):
    modes = [
        ("all, default threads", [], []),
        ("all, 1 thread", ["--test-threads", "1"], []),
        ("--list", ["--list"], ["--gtest_list_tests"]),
        ("exact one", ["--exact", None], ["--gtest_filter=Trivial.{}"]),
        ("junit", ["--format", "junit"], ["--gtest_output=xml:{xml}"]),
    ]
    rows = {mode: {} for mode, _, _ in modes}
    one_thread = {}
    for count in sizes:
        with tempfile.TemporaryDirectory() as directory:
            ours, gtest = build_suites(build, count, directory, jobs)
            target = test_name(count // 2)
            xml = os.path.join(directory, "gtest.xml")
            for mode, ours_args, gtest_args in modes:
                a = [arg if arg is not None else target for arg in ours_args]
                b = [arg.format(target, xml=xml) for arg in gtest_args]
                micros, ratio = paired(timer, (ours, a), (gtest, b), runs_for(count))
                rows[mode][count] = (micros, ratio)
            # Default threads against our own single thread: the two are
            # close, so run by run in turn, each pair's ratio taken on the
            # host's speed of the moment.
            one_thread[count] = side_by_side(timer, (ours, []), (ours, ["--test-threads", "1"]),
                                             max(15 * runs_for(count), 120))
    lines = paired_rows("ours: µs (× GoogleTest)", rows, sizes)
    lines.append("| default threads × our 1 thread: wall | " +
                 " | ".join(f"{one_thread[n]['ratio_median']:.3f}" for n in sizes) + " |")
    lines.append("| the same, 95 % interval | " + " | ".join(
        f"{one_thread[n]['ratio_low']:.3f}–{one_thread[n]['ratio_high']:.3f}" for n in sizes) + " |")
    lines.append("| default threads × our 1 thread: CPU | " +
                 " | ".join(f"{one_thread[n]['cpu_ratio_median']:.2f}" for n in sizes) + " |")
    return "\n".join(lines)


def sleeping_table(build, timer, jobs, runs=5):
    """Tests that sleep: the wall time of the whole run beside the ideal, the
    sleeps spread evenly over the threads (at least one test's sleep)."""
    suites = [(8, 200, []), (256, 10, ["--test-threads", "15"])]
    lines = ["| sleeping tests | threads | wall (ms, median) | ideal (ms) | × ideal |",
             "|---|---:|---:|---:|---:|"]
    for count, millis, arguments in suites:
        with tempfile.TemporaryDirectory() as directory:
            objects = compile_all(write_sleeping(directory, count, millis), ours_includes(), jobs)
            suite = os.path.join(directory, "sleeping")
            subprocess.run([CXX, "-no-pie", *objects, *ours_libraries(build), "-o", suite],
                           check=True)
            wall_ms = median_us(timer, suite, arguments, runs) / 1e3
        threads = int(arguments[-1]) if arguments else jobs
        ideal_ms = max(millis, count * millis / threads)
        lines.append(f"| {count} × {millis} ms | {'default' if not arguments else threads} | "
                     f"{wall_ms:,.0f} | {ideal_ms:,.0f} | {wall_ms / ideal_ms:.2f} |")
    return "\n".join(lines)


def pair_modes(timer, modes, count, a, b, rows):
    """Each mode's run of `a` paired with `b`, into rows[mode][count]; None
    in a mode's arguments stands for the suite's middle test."""
    target = test_name(count // 2)
    for mode, arguments in modes:
        chosen = [argument if argument is not None else target for argument in arguments]
        rows[mode][count] = paired(timer, (a, chosen), (b, chosen), runs_for(count))


def case_table(build, timer, sizes, jobs):
    """Suites of QB_TEST_CASEs beside the same suites in arrays."""
    modes = [("all, default threads", []), ("all, 1 thread", ["--test-threads", "1"]),
             ("--list", ["--list"]), ("exact one", ["--exact", None])]
    rows = {mode: {} for mode, _ in modes}
    for count in sizes:
        with tempfile.TemporaryDirectory() as directory:
            ours, _ = build_suites(build, count, directory, jobs, gtest=False)
            cases = build_cases(build, count, directory, jobs)
            pair_modes(timer, modes, count, cases, ours, rows)
    return "\n".join(paired_rows("test cases: µs (× arrays)", rows, sizes))


def pie_table(build, timer, sizes, jobs):
    """The same suite built as a plain add_executable builds it (the
    compiler's default: code that may be a PIE, linked as a PIE) beside
    -fno-pie -no-pie (quorbel_add_test's default): a PIE's loader writes
    every pointer of constant data at start, which an exact pick of one test
    (CTest's one process per test) pays in full."""
    modes = [("all, default threads", []), ("--list", ["--list"]), ("exact one", ["--exact", None])]
    rows = {mode: {} for mode, _ in modes}
    for count in sizes:
        with tempfile.TemporaryDirectory() as directory:
            nopie, _ = build_suites(build, count, directory, jobs, gtest=False)
            pie = os.path.join(directory, "ours_pie")
            sources = [os.path.join(directory, name) for name in sorted(os.listdir(directory))
                       if name.startswith("ours_") and name.endswith(".cpp")]
            objects = compile_all(sources, ours_includes(), jobs, pie=True)
            subprocess.run([CXX, "-pie", *objects, *ours_libraries(build), "-o", pie], check=True)
            pair_modes(timer, modes, count, pie, nopie, rows)
    return "\n".join(paired_rows("PIE: µs (× -no-pie)", rows, sizes))


def ctest_seconds(build_dir, parallel):
    """Wall seconds of one `ctest` run of every test of build_dir, one
    process per test, `parallel` at a time."""
    start = time.perf_counter()
    subprocess.run(["ctest", "--test-dir", build_dir, f"-j{parallel}", "-Q"], check=True)
    return time.perf_counter() - start


def configure_and_build(project, build_dir, jobs, options):
    subprocess.run(["cmake", "--no-warn-unused-cli", "-S", project, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_STANDARD=23", *options],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)


def cmake_project(directory, name, jobs, languages, body):
    """A CTest project `name` in directory/name_project (its sources there
    already): its CMakeLists.txt, configured and built; its build folder."""
    project = os.path.join(directory, name + "_project")
    os.makedirs(project, exist_ok=True)
    with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as out:
        out.write(f"cmake_minimum_required(VERSION 3.25)\nproject({name} {languages})\n"
                  "include(CTest)\n" + body)
    build_dir = os.path.join(directory, "build_" + name)
    configure_and_build(project, build_dir, jobs, [])
    return build_dir


def spread(values):
    """The median of `values` with their range, as a table cell."""
    return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"


def ctest_table(build, jobs, count=1000, rounds=9):
    """A suite of `count` trivial tests as a user builds it (find_package and
    quorbel_add_test from the installed package), run under CTest, which
    starts the executable once per test (--exact NAME): linked as the helper
    does (-no-pie), as a PIE (QUORBEL_TEST_PIE=ON) and with the C++ runtime
    linked in (QUORBEL_TEST_STATIC_RUNTIME=ON); beside the same suite in
    GoogleTest, found by gtest_discover_tests (linked as the compiler links
    by default: on Debian a PIE, the runtime shared), when it is installed, and beside as many tests that
    each run `true`, which is what CTest itself costs. Every build runs under
    -j1 and -j8 in each round, in turn, and the ratios are taken round by
    round: the median of the rounds' ratios and their range."""
    with tempfile.TemporaryDirectory() as directory:
        prefix = os.path.join(directory, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        project = os.path.join(directory, "project")
        os.makedirs(project)
        sources = [os.path.basename(path) for path in write_ours(project, count)]
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as out:
            out.write("cmake_minimum_required(VERSION 3.25)\nproject(ctest_suite LANGUAGES CXX)\n"
                      "include(CTest)\nfind_package(quorbel_harness CONFIG REQUIRED)\n"
                      f"quorbel_add_test(suite SOURCES {' '.join(sources)})\n")
        builds = {}
        for name, options in (("-no-pie, C++ runtime shared (quorbel_add_test's default)", []),
                              ("PIE (QUORBEL_TEST_PIE=ON)", ["-DQUORBEL_TEST_PIE=ON"]),
                              ("-no-pie, C++ runtime linked in (QUORBEL_TEST_STATIC_RUNTIME=ON)",
                               ["-DQUORBEL_TEST_STATIC_RUNTIME=ON"])):
            build_dir = os.path.join(directory, f"build_{len(builds)}")
            configure_and_build(project, build_dir, jobs, ["-DCMAKE_PREFIX_PATH=" + prefix,
                                                           *options])
            builds[name] = build_dir
        ours = next(iter(builds))
        gtest = "GoogleTest (gtest_discover_tests)"
        if os.path.exists("/usr/include/gtest/gtest.h"):
            gtest_project = os.path.join(directory, "gtest_suite_project")
            os.makedirs(gtest_project)
            gtest_sources = [os.path.basename(path) for path in write_gtest(gtest_project, count)]
            builds[gtest] = cmake_project(
                directory, "gtest_suite", jobs, "LANGUAGES CXX",
                "find_package(GTest REQUIRED)\ninclude(GoogleTest)\n"
                f"add_executable(suite {' '.join(gtest_sources)})\n"
                "target_link_libraries(suite PRIVATE GTest::gtest_main)\ngtest_discover_tests(suite)\n")
        # CTest's own part: the same number of tests that each run `true`.
        floor = "`true` as each test (CTest's own part)"
        builds[floor] = cmake_project(
            directory, "floor", jobs, "LANGUAGES NONE",
            f"find_program(TRUE_PROGRAM true REQUIRED)\nforeach(i RANGE 1 {count})\n"
            "  add_test(NAME t${i} COMMAND ${TRUE_PROGRAM})\nendforeach()\n")
        seconds = {(name, parallel): [] for name in builds for parallel in (1, 8)}
        for _ in range(rounds):
            for parallel in (1, 8):
                for name, build_dir in builds.items():
                    seconds[(name, parallel)].append(ctest_seconds(build_dir, parallel))
        in_process = []
        for _ in range(5):
            start = time.perf_counter()
            subprocess.run([os.path.join(builds[ours], "suite")], check=True,
                           stdout=subprocess.DEVNULL)
            in_process.append(time.perf_counter() - start)

    def ratios(name, base, parallel):
        return [a / b for a, b in zip(seconds[(name, parallel)], seconds[(base, parallel)])]

    median = statistics.median
    lines = [f"| {count:,} trivial tests under CTest (one process a test) | -j1 (s) | × -no-pie |"
             " -j8 (s) | × -no-pie | × GoogleTest |", "|---|---:|---:|---:|---:|---:|"]
    for name in builds:
        versus_gtest = spread(ratios(name, gtest, 8)) if gtest in builds else "—"
        lines.append(f"| {name} | {median(seconds[(name, 1)]):.2f} | "
                     f"{spread(ratios(name, ours, 1))} | {median(seconds[(name, 8)]):.2f} | "
                     f"{spread(ratios(name, ours, 8))} | {versus_gtest} |")
    lines.append(f"| the same tests in one process (-no-pie) | {median(in_process):.3f} | | | | |")
    return "\n".join(lines)


def cargo():
    found = shutil.which("cargo")
    fallback = os.path.expanduser("~/.cargo/bin/cargo")
    return found or (fallback if os.path.exists(fallback) else None)


def libtest_suite(directory, count):
    """A crate of `count` trivial #[test] functions, built with
    `cargo test --release --no-run`: its test binary."""
    crate = os.path.join(directory, f"libtest_{count}")
    os.makedirs(os.path.join(crate, "src"))
    with open(os.path.join(crate, "Cargo.toml"), "w", encoding="utf-8") as out:
        out.write(f'[package]\nname = "trivial_{count}"\nversion = "0.1.0"\nedition = "2021"\n')
    with open(os.path.join(crate, "src", "lib.rs"), "w", encoding="utf-8") as out:
        out.writelines(f"#[test]\nfn {test_name(i)}() {{}}\n" for i in range(count))
    result = subprocess.run([cargo(), "test", "--release", "--no-run", "--offline",
                             "--message-format=json"], cwd=crate, check=True, text=True,
                            capture_output=True)
    for line in result.stdout.splitlines():
        message = json.loads(line)
        if message.get("reason") == "compiler-artifact" and message.get("executable"):
            return message["executable"]
    raise RuntimeError("cargo built no test binary")


def libtest_table(build, timer, jobs, sizes=(1, 10, 100), pairs=600):
    """Listing (`--list`) of N trivial tests beside Rust's libtest, whose test
    binaries carry Rust's runtime linked in: ours with the C++ runtime linked
    in (-no-pie -static-libstdc++ -static-libgcc, as STATIC_RUNTIME links it)
    and shared, run in turn with the libtest binary (spawn_timer --pair)."""
    if cargo() is None:
        return "cargo not found: no comparison with libtest"
    rows = {"ours, C++ runtime linked in": {}, "ours, C++ runtime shared": {}}
    for count in sizes:
        with tempfile.TemporaryDirectory() as directory:
            libtest = libtest_suite(directory, count)
            objects = compile_all(write_ours(directory, count), ours_includes(), jobs)
            linked_in = os.path.join(directory, "ours_static_runtime")
            subprocess.run([CXX, "-no-pie", "-static-libstdc++", "-static-libgcc", *objects,
                            *ours_libraries(build), "-o", linked_in], check=True)
            shared = os.path.join(directory, "ours")
            subprocess.run([CXX, "-no-pie", *objects, *ours_libraries(build), "-o", shared],
                           check=True)
            for label, program in zip(rows, (linked_in, shared)):
                rows[label][count] = side_by_side(timer, (program, ["--list"]),
                                                  (libtest, ["--list"]), pairs)
    lines = ["| --list: µs (× libtest, 95 % interval) | " +
             " | ".join(f"{n:,}" for n in sizes) + " |", "|---|" + "---:|" * len(sizes)]
    for label, by_size in rows.items():
        lines.append(f"| {label} | " + " | ".join(
            f"{by_size[n]['a_median_us']:,.0f} ({by_size[n]['ratio_median']:.2f}, "
            f"{by_size[n]['ratio_low']:.2f}–{by_size[n]['ratio_high']:.2f})" for n in sizes) + " |")
    lines.append("| libtest | " + " | ".join(
        f"{rows['ours, C++ runtime linked in'][n]['b_median_us']:,.0f}" for n in sizes) + " |")
    return "\n".join(lines)


THREE_TESTS = """#include "quorbel/harness.hpp"
QB_TEST_CASE(first) {}
QB_TEST_CASE(second) {}
QB_TEST_CASE(third) {}
"""


def linked_table(build, timer, pairs=201):
    """Three trivial tests (QB_TEST_CASE, the harness's own main, g++ -O2)
    linked the ways users link them, each beside three empty programs:
    `int main() {}` as g++ links it (libc alone), the same loading libstdc++,
    and the same linked statically. Pairs in turn (spawn_timer --pair),
    every program a file written by the linker in the same directory."""
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, "three.cpp")
        with open(source, "w", encoding="utf-8") as out:
            out.write(THREE_TESTS)
        empty = os.path.join(directory, "empty.cpp")
        with open(empty, "w", encoding="utf-8") as out:
            out.write("int main() {}\n")
        main = os.path.join(build, "crates", "harness", "libquorbel_harness_main.a")

        def link(name, compile_flags, link_flags, program=source, harness=True):
            output = os.path.join(directory, name)
            libraries = [main, *ours_libraries(build)] if harness else []
            subprocess.run([CXX, "-std=c++23", "-O2", *compile_flags, *ours_includes(), program,
                            *link_flags, *libraries, "-o", output], check=True)
            return output

        programs = [
            ("libstdc++ shared, `-no-pie` (`quorbel_add_test`)",
             link("shared_no_pie", ["-fno-pie"], ["-no-pie"])),
            ("libstdc++ shared, PIE (pkg-config, Bazel, Meson)", link("shared_pie", [], [])),
            ("C++ runtime linked in, `-no-pie` (`STATIC_RUNTIME`)",
             link("runtime_in", ["-fno-pie"], ["-no-pie", "-static-libstdc++", "-static-libgcc"])),
            ("static", link("static", [], ["-static"])),
        ]
        empties = [
            link("empty_libc", [], [], empty, harness=False),
            link("empty_libstdcxx", [], ["-Wl,--no-as-needed", "-lstdc++"], empty, harness=False),
            link("empty_static", [], ["-static"], empty, harness=False),
        ]
        lines = ["| three tests, linked | µs | × `int main() {}` (libc only) |"
                 " × the same loading libstdc++ | × a static empty program |",
                 "|---|---:|---:|---:|---:|"]
        for label, program in programs:
            cells, micros = [], []
            for baseline in empties:
                value = side_by_side(timer, (program, []), (baseline, []), pairs)
                micros.append(value["a_median_us"])
                cells.append(f"{value['ratio_median']:.2f} "
                             f"({value['ratio_low']:.2f}–{value['ratio_high']:.2f})")
            lines.append(f"| {label} | {statistics.median(micros):,.0f} | " + " | ".join(cells)
                         + " |")
        return "\n".join(lines)


THREAD_AT_START = """#include <chrono>
#include <cstdlib>
#include <thread>
// A thread from before main, as a library's may start: the harness then
// starts the executable again for each isolated test instead of forking.
// Only in the harness's own process: the children it starts pay no thread.
namespace {
const bool started = [] {
  if (std::getenv("QUORBEL_ISOLATED_CHILD") == nullptr) {
    std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
  }
  return true;
}();
}  // namespace
"""


def isolation_table(build, timer, jobs, count=200, rounds=7):
    """Per test: (whole run under --isolate - the same run in-process) / count,
    on one thread, forked by the server and started again; a fork and wait
    from a process of the test executable's size (the same tests and
    harness, startup/same_size_fork.cpp: the floor of a fork server's child)
    and a bare fork and wait of a small program. The ratios are taken round
    by round. Last, the fixed cost of a run with --isolate: one test picked
    by name, isolated less in-process, less one isolated test's cost from the
    same round."""
    with tempfile.TemporaryDirectory() as directory:
        ours, _ = build_suites(build, count, directory, jobs, gtest=False)
        thread_source = os.path.join(directory, "thread_at_start.cpp")
        with open(thread_source, "w", encoding="utf-8") as out:
            out.write(THREAD_AT_START)
        objects = [path for path in os.listdir(directory) if path.endswith(".o")]
        again = os.path.join(directory, "started_again")
        subprocess.run([CXX, *FLAGS, "-no-pie", thread_source,
                        *[os.path.join(directory, path) for path in objects],
                        *ours_libraries(build), "-o", again], check=True)
        # The suite's objects with a main of its own, linked as the suite is.
        same_size = os.path.join(directory, "same_size_fork")
        subprocess.run([CXX, *FLAGS, "-no-pie", *ours_includes(),
                        os.path.join(ROOT, "benchmarks", "startup", "same_size_fork.cpp"),
                        *[os.path.join(directory, path) for path in objects
                          if not path.startswith("ours_main")],
                        *ours_libraries(build), "-o", same_size], check=True)
        bare = os.path.join(build, "benchmarks", "bare_fork")
        one = ["--test-threads", "1"]
        isolated = ["--isolate", *one]
        runs = 5
        fork_us, exec_us, bare_us, to_exec, to_bare, fixed_us = [], [], [], [], [], []
        same_us, same_cpu, to_same, cpu_to_same = [], [], [], []
        # The same, each child ending by exit: the floor of a child that ends
        # as a program does.
        exit_us, exit_cpu, to_exit, cpu_to_exit = [], [], [], []
        # CPU of every process the run made: the timer's wait4 counts the
        # descendants its child reaped, and the harness reaps the fork
        # server, which reaps each test's process.
        fork_cpu, exec_cpu, bare_cpu = [], [], []
        exact = ["--exact", test_name(0)]

        def difference(program, more, less):
            wall_more, cpu_more = wall_and_cpu_us(timer, program, more, runs)
            wall_less, cpu_less = wall_and_cpu_us(timer, program, less, runs)
            return wall_more - wall_less, cpu_more - cpu_less

        for _ in range(rounds):
            fork, fork_c = difference(ours, isolated, one)
            single = (median_us(timer, ours, [*isolated, *exact], runs) -
                      median_us(timer, ours, [*one, *exact], runs))
            fixed_us.append(single - fork / count)
            started, started_c = difference(again, isolated, one)
            floor, floor_c = difference(bare, [str(count)], ["0"])
            same, same_c = difference(same_size, ["--fork-loop", str(count)], ["--fork-loop", "0"])
            ended, ended_c = difference(same_size, ["--fork-exit-loop", str(count)],
                                        ["--fork-exit-loop", "0"])
            exit_us.append(ended / count)
            exit_cpu.append(ended_c / count)
            to_exit.append(fork / ended)
            cpu_to_exit.append(fork_c / ended_c)
            same_us.append(same / count)
            same_cpu.append(same_c / count)
            to_same.append(fork / same)
            cpu_to_same.append(fork_c / same_c)
            fork_us.append(fork / count)
            exec_us.append(started / count)
            bare_us.append(floor / count)
            fork_cpu.append(fork_c / count)
            exec_cpu.append(started_c / count)
            bare_cpu.append(floor_c / count)
            to_exec.append(fork / started)
            to_bare.append(fork / floor)
    median = statistics.median
    return "\n".join([
        f"| --isolate, {count} trivial tests, 1 thread | µs per test | CPU µs per test (every"
        " process) | × started again | × same-size fork (wall, CPU) | × same-size fork"
        " ending by exit (wall, CPU) | × bare fork |",
        "|---|---:|---:|---:|---:|---:|---:|",
        f"| forked by the fork server | {median(fork_us):,.0f} | {median(fork_cpu):,.0f} |"
        f" {median(to_exec):.2f} | {median(to_same):.2f}, {median(cpu_to_same):.2f} |"
        f" {median(to_exit):.2f}, {median(cpu_to_exit):.2f} | {median(to_bare):.2f} |",
        f"| executable started again | {median(exec_us):,.0f} | {median(exec_cpu):,.0f} | 1.00 |"
        " | | |",
        f"| fork and wait from a process of the same size | {median(same_us):,.0f} |"
        f" {median(same_cpu):,.0f} | | 1.00 | | |",
        f"| the same, each child ending by `exit` | {median(exit_us):,.0f} |"
        f" {median(exit_cpu):,.0f} | | | 1.00 | |",
        f"| bare fork and wait | {median(bare_us):,.0f} | {median(bare_cpu):,.0f} | | | |"
        " 1.00 |",
        "",
        "| --isolate, fixed cost | µs |",
        "|---|---:|",
        f"| one test picked by name, isolated less in-process, less one isolated test |"
        f" {median(fixed_us):,.0f} |",
    ])


def discovery_tables(build):
    """CTest discovery beside gtest_discover_tests's at 1,000 to 100,000
    tests, and what --supervise costs a CTest test (discovery_benchmark.py)."""
    import discovery_benchmark  # which imports this module
    return "\n\n".join([discovery_benchmark.discovery_table((1000, 10000, 100000), 5),
                        discovery_benchmark.supervision_table(build, 5)])


# The tables by name, in the order `tables` prints them: each takes the
# build, the timer, the suite sizes and the number of jobs.
TABLES = {
    "suites": lambda build, timer, sizes, jobs: suite_table(build, timer, sizes, jobs),
    "sleeping": lambda build, timer, sizes, jobs: sleeping_table(build, timer, jobs),
    "cases": lambda build, timer, sizes, jobs: case_table(build, timer, (1, 1000, 100000), jobs),
    "pie": lambda build, timer, sizes, jobs: pie_table(build, timer, (10000, 100000), jobs),
    "ctest": lambda build, timer, sizes, jobs: ctest_table(build, jobs),
    "linked": lambda build, timer, sizes, jobs: linked_table(build, timer),
    "libtest": lambda build, timer, sizes, jobs: libtest_table(build, timer, jobs),
    "isolation": lambda build, timer, sizes, jobs: isolation_table(build, timer, jobs),
    "discovery": lambda build, timer, sizes, jobs: discovery_tables(build),
    "compile": lambda build, timer, sizes, jobs: compile_benchmark.table(),
    "realistic": lambda build, timer, sizes, jobs: compile_benchmark.realistic_table(),
}


def tables(build, sizes=(1, 10, 100, 1000, 10000, 100000), only=None):
    """The tables named in `only` (all of TABLES when None), in TABLES's order."""
    timer = os.path.join(build, "benchmarks", "spawn_timer")
    if shutil.which(CXX) is None:
        return "g++ not found: no harness comparison"
    jobs = os.cpu_count() or 2
    chosen = [name for name in TABLES if only is None or name in only]
    return "\n\n".join(TABLES[name](build, timer, sizes, jobs) for name in chosen)
