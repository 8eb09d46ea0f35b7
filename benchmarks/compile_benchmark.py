"""What a test file costs to compile: this harness's header beside doctest's
and GoogleTest's, for the same tests.

Files of 1 and 100 trivial tests, one equality check each, with and without
`#include <string>` first (a real test file has it; without it, the header's
own cost shows). Each is compiled with `-std=c++23 -c` at -O0 and -O2 by g++
and by clang++; the table gives the instructions the compiler executed
(valgrind's callgrind, over every process of the compile: near exact from
run to run, unlike the time on a shared machine), the seconds (median of 3)
and the preprocessed size. A framework whose header is missing is left out.

A realistic file of 100 tests, written in each framework's own idiom (this
harness, doctest, Catch2, GoogleTest): 30 tests on a fixture, 40 tests of
string checks and 3 tables of 10 rows, over the same code under test
(`<string>`, `<string_view>`, `<vector>`, `<map>`). `--realistic` compiles
it at -O0 with clang++-19 and g++: the instructions, and the wall time of
compiles of ours and of each other framework's in turn, the median of the
pairs' ratios with their range.

    python3 benchmarks/compile_benchmark.py              # the whole table
    python3 benchmarks/compile_benchmark.py --quick      # g++ -O0 only
    python3 benchmarks/compile_benchmark.py --realistic  # the realistic file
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


# The realistic file: what its tests exercise, the same for every framework.
UNDER_TEST = """#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shop {
inline std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}
inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      parts.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}
inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}
inline std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}
class Inventory {
 public:
  void add(const std::string& item, int count) { counts_[item] += count; }
  bool take(const std::string& item, int count) {
    auto found = counts_.find(item);
    if (found == counts_.end() || found->second < count) return false;
    found->second -= count;
    return true;
  }
  int count(const std::string& item) const {
    auto found = counts_.find(item);
    return found == counts_.end() ? 0 : found->second;
  }
  std::size_t size() const { return counts_.size(); }
  std::string report() const {
    std::string out;
    for (const auto& [item, count] : counts_) out += item + "=" + std::to_string(count) + ";";
    return out;
  }
 private:
  std::map<std::string, int> counts_;
};
}  // namespace shop
"""

FIXTURE_TESTS, STRING_TESTS, TABLES, ROWS = 30, 40, 3, 10


def fixture_body(i, check_eq, check):
    """A fixture test's lines: the fixture's stock changed and checked."""
    item = f'"item{i}"'
    return "".join([
        f"  inventory.add({item}, {i + 1});\n",
        "  " + check_eq(f"inventory.count({item})", str(i + 1)) + ";\n",
        "  " + check(f'inventory.take("apple", {i % 3 + 1})') + ";\n",
        "  " + check_eq("inventory.size()", "3") + ";\n",
    ])


def string_body(i, check_eq, check_ne):
    """A test of string checks: equality of std::string with literals."""
    return "".join([
        f'  const std::string text = shop::trim("  word{i}  ");\n',
        "  " + check_eq("text", f'"word{i}"') + ";\n",
        "  " + check_eq("shop::upper(text)", f'"WORD{i}"') + ";\n",
        "  " + check_ne(f"shop::join(shop::split(\"a,b,{i}\", ','), \"-\")", '"a,b"') + ";\n",
    ])


def table_rows():
    return "".join(f'    {{"row_{r}", "a{r},b,c", 3, "A{r}"}},\n' for r in range(ROWS))


ROW_TYPE = """struct Row {
  const char* name;
  const char* input;
  std::size_t parts;
  const char* first;
};
"""


def table_body(check_eq):
    return (f"  const auto parts = shop::split(row.input, ',');\n"
            f"  {check_eq('parts.size()', 'row.parts')};\n"
            f"  {check_eq('shop::upper(parts[0])', 'row.first')};\n")


def realistic_ours():
    eq = lambda a, b: f"QB_CHECK_EQ({a}, {b})"
    ne = lambda a, b: f"QB_CHECK_NE({a}, {b})"
    check = lambda a: f"QB_CHECK({a})"
    out = ['#include "quorbel/harness.hpp"\n' + UNDER_TEST + "namespace {\n",
           "class InventoryTest {\n protected:\n  void SetUp() {\n"
           "    inventory.add(\"apple\", 5);\n    inventory.add(\"pear\", 2);\n  }\n"
           "  shop::Inventory inventory;\n};\n"]
    out += [f"QB_FIXTURE_TEST(inventory_{i:02d}, InventoryTest) {{\n{fixture_body(i, eq, check)}}}\n"
            for i in range(FIXTURE_TESTS)]
    out += [f"QB_TEST_CASE(strings_{i:02d}) {{\n{string_body(i, eq, ne)}}}\n"
            for i in range(STRING_TESTS)]
    out.append(ROW_TYPE)
    for t in range(TABLES):
        out.append(f"constexpr Row kRows{t}[] = {{\n{table_rows()}}};\n"
                   f"QB_TEST_CASES(table_{t}, kRows{t}, row) {{\n{table_body(eq)}}}\n")
    return "".join(out) + "}  // namespace\n"


def plain_fixture_tests(header, fixture_macro, eq, ne):
    """doctest's and Catch2's file up to its tables, which alone differ: the
    fixture as a plain struct, its tests by `fixture_macro`, the string
    tests by TEST_CASE, and the table's row type."""
    check = lambda a: f"CHECK({a})"
    out = [f"#include <{header}>\n" + UNDER_TEST,
           "struct InventoryTest {\n  InventoryTest() {\n"
           "    inventory.add(\"apple\", 5);\n    inventory.add(\"pear\", 2);\n  }\n"
           "  shop::Inventory inventory;\n};\n"]
    out += [f'{fixture_macro}(InventoryTest, "inventory_{i:02d}") {{\n'
            f"{fixture_body(i, eq, check)}}}\n" for i in range(FIXTURE_TESTS)]
    out += [f'TEST_CASE("strings_{i:02d}") {{\n{string_body(i, eq, ne)}}}\n'
            for i in range(STRING_TESTS)]
    out.append(ROW_TYPE)
    return out


def realistic_doctest(binary=False):
    """doctest's file; `binary`: its relations written with CHECK_EQ and
    CHECK_NE, which doctest compiles without decomposing the expression."""
    if binary:
        eq = lambda a, b: f"CHECK_EQ({a}, {b})"
        ne = lambda a, b: f"CHECK_NE({a}, {b})"
    else:
        eq = lambda a, b: f"CHECK({a} == {b})"
        ne = lambda a, b: f"CHECK({a} != {b})"
    out = plain_fixture_tests("doctest/doctest.h", "TEST_CASE_FIXTURE", eq, ne)
    # doctest's way with a table: one test, each row a subcase.
    for t in range(TABLES):
        out.append(f"constexpr Row kRows{t}[] = {{\n{table_rows()}}};\n"
                   f'TEST_CASE("table_{t}") {{\n  for (const Row& row : kRows{t}) {{\n'
                   f"    SUBCASE(row.name) {{\n{table_body(eq)}    }}\n  }}\n}}\n")
    return "".join(out)


def realistic_catch2():
    eq = lambda a, b: f"CHECK({a} == {b})"
    out = plain_fixture_tests("catch2/catch.hpp", "TEST_CASE_METHOD", eq,
                              lambda a, b: f"CHECK({a} != {b})")
    # Catch2's way with a table: one test, run once per generated row.
    for t in range(TABLES):
        out.append(f"const std::vector<Row> kRows{t} = {{\n{table_rows()}}};\n"
                   f'TEST_CASE("table_{t}") {{\n'
                   f"  const Row row = GENERATE(from_range(kRows{t}));\n"
                   f"  CAPTURE(row.name);\n{table_body(eq)}}}\n")
    return "".join(out)


def realistic_gtest():
    eq = lambda a, b: f"EXPECT_EQ({a}, {b})"
    ne = lambda a, b: f"EXPECT_NE({a}, {b})"
    check = lambda a: f"EXPECT_TRUE({a})"
    out = ["#include <gtest/gtest.h>\n" + UNDER_TEST + "namespace {\n",
           "class InventoryTest : public ::testing::Test {\n protected:\n"
           "  void SetUp() override {\n"
           "    inventory.add(\"apple\", 5);\n    inventory.add(\"pear\", 2);\n  }\n"
           "  shop::Inventory inventory;\n};\n"]
    out += [f"TEST_F(InventoryTest, Inventory{i:02d}) {{\n{fixture_body(i, eq, check)}}}\n"
            for i in range(FIXTURE_TESTS)]
    out += [f"TEST(Strings, Strings{i:02d}) {{\n{string_body(i, eq, ne)}}}\n"
            for i in range(STRING_TESTS)]
    out.append(ROW_TYPE)
    for t in range(TABLES):
        out.append(f"constexpr Row kRows{t}[] = {{\n{table_rows()}}};\n"
                   f"class Table{t} : public ::testing::TestWithParam<Row> {{}};\n"
                   f"TEST_P(Table{t}, Splits) {{\n  const Row& row = GetParam();\n"
                   f"{table_body(eq)}}}\n"
                   f"INSTANTIATE_TEST_SUITE_P(Rows, Table{t}, ::testing::ValuesIn(kRows{t}),\n"
                   f"                         [](const auto& info) {{ return std::string(info.param.name); }});\n")
    return "".join(out) + "}  // namespace\n"


# (name, the file's text, the header that must exist, extra flags)
REALISTIC = (
    ("this harness", realistic_ours, None, INCLUDES),
    ("doctest 2.4", realistic_doctest, "/usr/include/doctest/doctest.h", []),
    ("doctest 2.4, CHECK_EQ", lambda: realistic_doctest(binary=True),
     "/usr/include/doctest/doctest.h", []),
    ("Catch2 2.13", realistic_catch2, "/usr/include/catch2/catch.hpp", []),
    ("GoogleTest 1.12", realistic_gtest, "/usr/include/gtest/gtest.h", []),
)


def paired_seconds(a, b, pairs):
    """Compiles of a and b in turn: the ratios a/b of each pair's wall time."""
    ratios = []
    for _ in range(pairs):
        ratios.append(seconds(a, 1) / seconds(b, 1))
    return ratios


def realistic_table(compilers=("clang++-19", "g++"), level="-O0", pairs=11):
    compilers = [c for c in compilers if shutil.which(c)]
    if shutil.which("valgrind") is None or not compilers:
        return "valgrind or a compiler is missing: no compile table"
    frameworks = [f for f in REALISTIC if f[2] is None or os.path.exists(f[2])]
    lines = ["| compiler | framework | instructions (M) | × doctest | seconds (median) | "
             "× this harness, wall (pairs' median, range) |", "|---|---|---:|---:|---:|---:|"]
    with tempfile.TemporaryDirectory() as directory:
        commands = {}
        for index, (name, text, _, flags) in enumerate(frameworks):
            path = os.path.join(directory, f"realistic_{index}.cpp")
            with open(path, "w", encoding="utf-8") as out:
                out.write(text())
            for compiler in compilers:
                commands[(compiler, name)] = [compiler, "-std=c++23", level, *flags, "-c", "-o",
                                              os.devnull, path]
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
            counts = dict(zip(commands, pool.map(instructions, commands.values())))
        for compiler in compilers:
            ours = commands[(compiler, "this harness")]
            base = counts.get((compiler, "doctest 2.4"))
            for name, *_ in frameworks:
                command = commands[(compiler, name)]
                ratio = f"{counts[(compiler, name)] / base:.2f}" if base else "—"
                if name == "this harness":
                    wall, versus = seconds(command, 5), "1.00"
                else:
                    # Ours over theirs, pair by pair; shown as theirs over ours.
                    pairs_ratios = [1 / r for r in paired_seconds(ours, command, pairs)]
                    wall = seconds(command, 5)
                    versus = (f"{statistics.median(pairs_ratios):.2f} "
                              f"({min(pairs_ratios):.2f}–{max(pairs_ratios):.2f})")
                lines.append(f"| {compiler} {level} | {name} | {counts[(compiler, name)] / 1e6:,.0f}"
                             f" | {ratio} | {wall:.2f} | {versus} |")
    return "\n".join(lines)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="g++ -O0 only")
    parser.add_argument("--realistic", action="store_true",
                        help="the realistic 100-test file, clang++-19 and g++ at -O0")
    options = parser.parse_args()
    print(realistic_table() if options.realistic else table(options.quick))
    sys.exit(0)
