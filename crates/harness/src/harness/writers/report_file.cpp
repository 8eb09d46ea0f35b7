#include "harness/writers/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "harness/argument_text.hpp"

namespace quorbel::harness {
namespace {

std::string cannot_write(const std::string& path, int error) {
  return "cannot write report file " + shown_argument(path) + ": " + std::strerror(error);
}

}  // namespace

ReportFile::ReportFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      fd_(fd),
      out_(std::make_unique<Output>(fd)) {}

std::expected<ReportFile, std::string> ReportFile::create(std::string path) {
  // Beside the target, so that the final rename stays within one file system.
  std::vector<char> name(path.begin(), path.end());
  const std::string_view suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot_write(path, errno));
  // mkostemp makes the file private; a report gets what the umask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return ReportFile(std::move(path), std::string(name.data()), fd);
}

ReportFile::~ReportFile() {
  out_.reset();  // what it still holds goes to the temporary file, before it closes
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

std::optional<std::string> ReportFile::commit() {
  out_->flush_now();
  int error = out_->error();
  if (error == 0 && ::close(std::exchange(fd_, -1)) != 0) error = errno;
  if (error == 0 && std::rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    ::unlink(temporary_.c_str());
    return cannot_write(path_, error);
  }
  return std::nullopt;
}

}  // namespace quorbel::harness
