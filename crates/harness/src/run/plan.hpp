// run/: one run, from test_main to the exit status: the pipeline
// (entry_point.cpp), this plan, the options, the build-system protocol,
// the selection, the runner and its parts, the tries (in_process_try,
// isolation, fork_server) and the run's end (run_end). Its files may
// include every other folder of the engine; nothing outside run/ includes
// it but a unit test (checks/sections_test.cpp).
//
// What one run will do, made from the options and the environment before
// anything runs: the tests it selects, the reports it writes and the
// runner's configuration. run_main (entry_point.cpp) is the pipeline
// options -> plan -> run -> exit status; this is its middle.
//
// Thread-safety: made and read by the thread that runs main. A Reports is
// the runner's one Reporter (called by one thread at a time) and is reached
// by the process guard's handlers as its AbruptEnding (flush_abruptly,
// end_abruptly, show_slow_from_handler).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "quorbel/harness/registration.hpp"
#include "reporters/events.hpp"
#include "run/build_system.hpp"
#include "run/fork_server.hpp"
#include "run/options.hpp"
#include "run/run_config.hpp"
#include "run/selection.hpp"
#include "writers/output.hpp"
#include "writers/report_file.hpp"

namespace quorbel::harness {

// The selected tests, or the error line that stops the run before it
// begins: a registry without tests, a name registered twice or not UTF-8.
struct TestPlan {
  Selection selection;
  // Filters were given and selected nothing (warned of on stderr, unless
  // --no-tests=pass).
  bool nothing_matched = false;
  // With --repeat: the entries of every repetition (NAME#K), which the
  // selection points into, and their names. Filled once, never grown.
  std::vector<TestEntry> repetitions;
  std::vector<std::string> repetition_names;
};
[[nodiscard]] Expected<TestPlan, std::string> plan_tests(const Options& options,
                                                         const BuildSystemRequest& build_system,
                                                         std::span<const RegistryPart> registry);

// The reporter of `options.format`, writing to `out`.
[[nodiscard]] std::unique_ptr<Reporter> make_reporter(const Options& options,
                                                      std::string_view program, Output& out);

// The reports of one run, as one Reporter: the console's and each report
// file's (--junit-file or XML_OUTPUT_FILE, --json-file), called in that
// order. With a machine-readable console format, what the tests write to
// stdout goes to stderr (at the descriptor level) until the process ends,
// and the report keeps stdout.
class Reports final : public Reporter {
 public:
  // The report files are created first: one that cannot be written stops
  // the run (the error line) before anything is redirected.
  [[nodiscard]] static Expected<std::unique_ptr<Reports>, std::string> open(
      const Options& options, std::string_view program,
      const std::optional<std::string>& junit_path);
  ~Reports() override;
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  // What the runner calls: this, or with no report file the console's
  // reporter itself (one call less per event).
  [[nodiscard]] Reporter& reporter() { return files_.empty() ? *console_ : *this; }

  // The console report is json, junit or tap.
  [[nodiscard]] bool machine_readable() const { return saved_stdout_ >= 0; }
  [[nodiscard]] Output& console() { return console_out_; }

  // After the run: writes out the console report and puts each file in
  // place. Returns the error of each that failed.
  [[nodiscard]] std::vector<std::string> finish();

  void run_started(const RunStarted& event) override;
  void test_started(const TestEntry& entry) override;
  void test_finished(const TestFinished& event) override;
  void test_retrying(const TestRetrying& event) override;
  void test_slow(const TestSlow& event) override;
  void run_finished(const RunSummary& summary) override;
  void listed(std::span<const PlannedTest> tests) override;
  void heartbeat() override;
  void flush_abruptly() noexcept override;
  // Ends each report, and puts each file in place (or removes it, when its
  // report could not be ended whole). Whether every report is whole.
  bool end_abruptly(const AbruptEnd& end) noexcept override;
  bool show_slow_from_handler(const TestEntry& entry, std::string_view seconds) noexcept override {
    return console_->show_slow_from_handler(entry, seconds);
  }

 private:
  struct File {
    explicit File(ReportFile opened) : file(std::move(opened)) {}
    ReportFile file;
    std::unique_ptr<Reporter> reporter;
  };
  Reports(std::vector<std::unique_ptr<File>> files, bool machine_readable);

  template <class Call>
  void each(const Call& call) {
    call(*console_);
    for (const auto& file : files_) call(*file->reporter);
  }

  int saved_stdout_ = -1;  // the report's own stdout, while stdout goes to stderr
  Output console_out_;
  std::unique_ptr<Reporter> console_;
  std::vector<std::unique_ptr<File>> files_;
};

// The runner's configuration for `options`, reporting to `reports`.
[[nodiscard]] RunConfig run_config(const Options& options, const BuildSystemRequest& build_system,
                                   Reports& reports, ForkServer* fork_server,
                                   std::string executable, const std::string& slow_seconds);

}  // namespace quorbel::harness
