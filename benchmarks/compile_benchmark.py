"""What a test file costs to compile: this harness's header beside doctest's
and GoogleTest's, for the same tests.

Files of 1 and 100 trivial tests, one equality check each, with and without
`#include <string>` first (a real test file has it; without it, the header's
own cost shows). Each is compiled with `-std=c++23 -c` at -O0 and -O2 by g++
and by clang++; the table gives the instructions the compiler executed
(valgrind's callgrind, over every process of the compile: near exact from
run to run, unlike the time on a shared machine), the seconds (median of 3)
and the preprocessed size. A framework whose header is missing is left out.

    python3 benchmarks/compile_benchmark.py            # the whole table
    python3 benchmarks/compile_benchmark.py --quick    # g++ -O0 only
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDES = ["-I" + os.path.join(ROOT, "crates", name, "include") for name in ("harness", "debug_text")]
COMPILERS = ("g++", "clang++-19")
LEVELS = ("-O0", "-O2")
SIZES = (1, 100)


def test_name(i):
    return f"trivial_{i:06d}"


def ours(count):
    return ('#include "quorbel/harness.hpp"\nnamespace {\n' +
            "".join(f"void {test_name(i)}() {{ QB_ASSERT_EQ({i} + 1, {i + 1}); }}\n"
                    for i in range(count)) +
            "constexpr quorbel::harness::TestEntry kTests[] = {\n" +
            "".join(f"    QB_TEST({test_name(i)}),\n" for i in range(count)) +
            "};\n}  // namespace\nQB_TEST_MAIN(kTests)\n")


def doctest(count):
    return ("#include <doctest/doctest.h>\n" +
            "".join(f'TEST_CASE("{test_name(i)}") {{ CHECK_EQ({i} + 1, {i + 1}); }}\n'
                    for i in range(count)))


def gtest(count):
    return ("#include <gtest/gtest.h>\n" +
            "".join(f"TEST(Trivial, {test_name(i)}) {{ EXPECT_EQ({i} + 1, {i + 1}); }}\n"
                    for i in range(count)))


# (name, the file's text, the header that must exist, extra flags)
FRAMEWORKS = (
    ("this harness", ours, None, INCLUDES),
    ("doctest 2.4", doctest, "/usr/include/doctest/doctest.h", []),
    ("GoogleTest 1.12", gtest, "/usr/include/gtest/gtest.h", []),
)


def instructions(command):
    with tempfile.TemporaryDirectory() as out:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                                 f"--callgrind-out-file={out}/cg.%p", *command],
                                capture_output=True, text=True, check=True)
    return sum(int(n.replace(",", "")) for n in re.findall(r"Collected : ([\d,]+)", result.stderr))


def seconds(command, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def measure(compiler, level, source, flags):
    command = [compiler, "-std=c++23", level, *flags, "-c", "-o", os.devnull, source]
    preprocessed = subprocess.run([compiler, "-std=c++23", *flags, "-E", source],
                                  capture_output=True, check=True).stdout
    return instructions(command), seconds(command), len(preprocessed)


def table(quick=False):
    compilers = [c for c in (COMPILERS[:1] if quick else COMPILERS) if shutil.which(c)]
    levels = LEVELS[:1] if quick else LEVELS
    if shutil.which("valgrind") is None or not compilers:
        return "valgrind or a compiler is missing: no compile table"
    frameworks = [f for f in FRAMEWORKS if f[2] is None or os.path.exists(f[2])]
    with tempfile.TemporaryDirectory() as directory:
        jobs = {}
        for name, text, _, flags in frameworks:
            for count in SIZES:
                for string in (True, False):
                    path = os.path.join(directory,
                                        f"{name.split()[0]}_{count}_{int(string)}.cpp")
                    with open(path, "w", encoding="utf-8") as out:
                        out.write(("#include <string>\n" if string else "") + text(count))
                    for compiler in compilers:
                        for level in levels:
                            jobs[(compiler, level, count, string, name)] = (path, flags)
        # Callgrind is slow and single-threaded: one compile a core, and the
        # seconds measured under the same load for every framework.
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            futures = {key: pool.submit(measure, key[0], key[1], path, flags)
                       for key, (path, flags) in jobs.items()}
            results = {key: future.result() for key, future in futures.items()}
    lines = ["| compiler | tests | `<string>` | framework | instructions (M) | × doctest | "
             "seconds | preprocessed (KB) |", "|---|---:|---|---|---:|---:|---:|---:|"]
    for compiler in compilers:
        for level in levels:
            for count in SIZES:
                for string in (True, False):
                    base = results.get((compiler, level, count, string, "doctest 2.4"))
                    for name, *_ in frameworks:
                        count_i, secs, size = results[(compiler, level, count, string, name)]
                        ratio = f"{count_i / base[0]:.2f}" if base else "—"
                        lines.append(f"| {compiler} {level} | {count} | "
                                     f"{'yes' if string else 'no'} | {name} | "
                                     f"{count_i / 1e6:,.0f} | {ratio} | {secs:.2f} | "
                                     f"{size / 1024:,.0f} |")
    return "\n".join(lines)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="g++ -O0 only")
    print(table(parser.parse_args().quick))
    sys.exit(0)
