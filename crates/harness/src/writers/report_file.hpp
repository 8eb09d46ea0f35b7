// A report written to a file that readers see whole or not at all: the text
// goes to a file beside the target that has no name yet (O_TMPFILE, where
// the system makes one; else a temporary name), which takes the target's
// name only when the report is complete. Until then the table of unfinished
// files (abrupt/unfinished_files.hpp) holds it, so that a handler that ends
// the process puts it in place when its report ended whole, and no ending
// leaves a temporary file behind.
//
// The path is resolved when the file is created, so that a test's chdir
// changes nothing. A symbolic link is followed, also one whose target does
// not exist yet: its target is made or replaced, beside itself, and the
// link stays. A target that exists and is not a regular file (a device, a
// FIFO, /dev/stdout and the other names under /dev and /proc) is written in
// place, never replaced.
//
// Thread-safety: not thread-safe; one reporter writes through it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "writers/output.hpp"

namespace quorbel::harness {

class ReportFile {
 public:
  // Creates the file beside `path` (or opens `path` itself, when it is
  // written in place). Returns it, or the error text "cannot write report
  // file PATH: REASON".
  [[nodiscard]] static Expected<ReportFile, std::string> create(std::string path);

  ReportFile(ReportFile&& other) noexcept
      : path_(std::move(other.path_)),
        target_(std::move(other.target_)),
        temporary_(std::move(other.temporary_)),
        fd_path_(std::move(other.fd_path_)),
        in_place_(other.in_place_),
        fd_(std::exchange(other.fd_, -1)),
        out_(std::move(other.out_)),
        unfinished_slot_(std::exchange(other.unfinished_slot_, -1)) {}
  ReportFile& operator=(ReportFile&&) = delete;
  // Leaves nothing of the file if the report was not committed.
  ~ReportFile();

  // Where the report is written.
  [[nodiscard]] Output& out() { return *out_; }

  // Writes out what is buffered and puts the file in place under its name.
  // Returns the error text "cannot write report file PATH: REASON" when that
  // fails (nothing of the file is then left).
  [[nodiscard]] std::optional<std::string> commit();

  // From a handler that ends the process (async-signal-safe), once the
  // report has written its end to the file: puts it in place under its
  // name, or, with `keep` false (an end that left it unfinished), removes
  // it. Nothing of this object is touched after.
  void end_abruptly(bool keep) noexcept;

 private:
  ReportFile(std::string path, std::string target, std::string temporary, std::string fd_path,
             bool in_place, int fd);

  std::string path_;       // as given, for messages
  std::string target_;     // resolved: absolute, links followed
  std::string temporary_;  // the temporary name, if the file has one
  std::string fd_path_;    // /proc/self/fd/N, for a file without a name
  bool in_place_ = false;  // the target itself is written
  int fd_ = -1;
  std::unique_ptr<Output> out_;
  int unfinished_slot_ = -1;  // see abrupt/unfinished_files.hpp
};

}  // namespace quorbel::harness
