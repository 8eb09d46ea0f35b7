/*
 * An optional write comes first and the file is then read back in either mode, so the caller gets
 * what is on disk. The comparison itself is left to the caller.
 */
#include "test_support/golden.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quorbel::test_support {
namespace {

bool updating() {
  // Any value other than empty or "0" turns updating on, even "false".
  const char* value = std::getenv("QUORBEL_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

}  // namespace

std::string golden(std::string_view directory, std::string_view name, std::string_view actual) {
  const std::string path = std::string(directory) + '/' + std::string(name);
  if (updating()) {
    // This handle closes at the end of the block, flushing its buffer before the file is reopened
    // for reading below.
    const File file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(actual.data(), 1, actual.size(), file.get()) != actual.size()) {
      throw std::runtime_error("cannot write golden file " + path);
    }
  }
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw std::runtime_error("cannot read golden file " + path +
                             " (QUORBEL_UPDATE_GOLDEN=1 writes it)");
  }
  std::string text;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) {
    text.append(buffer, got);
  }
  return text;
}

}  // namespace quorbel::test_support
