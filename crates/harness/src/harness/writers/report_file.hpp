// A report written to a file that readers see whole or not at all: the text
// goes to a temporary file beside the target, which takes the target's name
// only when the report is complete.
//
// Thread-safety: not thread-safe; one reporter writes through it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "harness/writers/output.hpp"

namespace quorbel::harness {

class ReportFile {
 public:
  // Creates the temporary file beside `path`. Returns it, or the error text
  // "cannot write report file PATH: REASON".
  [[nodiscard]] static std::expected<ReportFile, std::string> create(std::string path);

  ReportFile(ReportFile&& other) noexcept
      : path_(std::move(other.path_)),
        temporary_(std::move(other.temporary_)),
        fd_(std::exchange(other.fd_, -1)),
        out_(std::move(other.out_)) {}
  ReportFile& operator=(ReportFile&&) = delete;
  // Removes the temporary file if the report was not committed.
  ~ReportFile();

  // Where the report is written.
  [[nodiscard]] Output& out() { return *out_; }

  // Writes out what is buffered and puts the file in place under its name.
  // Returns the error text "cannot write report file PATH: REASON" when that
  // fails (the temporary file is then removed).
  [[nodiscard]] std::optional<std::string> commit();

 private:
  ReportFile(std::string path, std::string temporary, int fd);

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::unique_ptr<Output> out_;
};

}  // namespace quorbel::harness
