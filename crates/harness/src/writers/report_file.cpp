#include "writers/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "abrupt/unfinished_files.hpp"
#include "writers/argument_text.hpp"

namespace quorbel::harness {
namespace {

std::string cannot_write(const std::string& path, int error) {
  return "cannot write report file " + shown_argument(path) + ": " + std::strerror(error);
}

}  // namespace

ReportFile::ReportFile(std::string path, std::string target, std::string temporary, int fd)
    : path_(std::move(path)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_(fd),
      out_(std::make_unique<Output>(fd)),
      unfinished_slot_(temporary_.empty() ? -1 : remember_unfinished(temporary_)) {}

namespace {

// `path` absolute, its symbolic links followed; for a file that does not
// exist yet, its folder's. Nothing when the folder cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  if (errno != ENOENT) return std::nullopt;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result + '/' + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool under_system_names(std::string_view path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
}

}  // namespace

std::expected<ReportFile, std::string> ReportFile::create(std::string path) {
  const std::optional<std::string> target = resolved(path);
  if (!target) return std::unexpected(cannot_write(path, errno));
  struct stat status {};
  const bool exists = ::stat(target->c_str(), &status) == 0;
  if (under_system_names(path) || under_system_names(*target) ||
      (exists && !S_ISREG(status.st_mode))) {
    // Written in place: replacing a device or a pipe with a file would
    // break it (and root may do so).
    // Opened without waiting: a FIFO that no one reads yet is opened for
    // reading too (which Linux allows without a reader), so that the run
    // starts and a reader that comes later gets the report.
    int fd = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && exists && S_ISFIFO(status.st_mode)) {
      fd = ::open(target->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(cannot_write(path, errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ReportFile(std::move(path), *target, {}, fd);
  }
  // Beside the target, so that the final rename stays within one file system.
  std::vector<char> name(target->begin(), target->end());
  const std::string_view suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot_write(path, errno));
  // mkostemp makes the file private; a report gets what the umask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return ReportFile(std::move(path), *target, std::string(name.data()), fd);
}

ReportFile::~ReportFile() {
  out_.reset();  // what it still holds goes to the temporary file, before it closes
  if (fd_ >= 0) {
    ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  forget_unfinished(std::exchange(unfinished_slot_, -1));
}

void ReportFile::end_abruptly(bool keep) noexcept {
  if (temporary_.empty()) return;
  if (!keep || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ::unlink(temporary_.c_str());
  }
}

std::optional<std::string> ReportFile::commit() {
  out_->flush_now();
  int error = out_->error();
  if (error == 0 && ::close(std::exchange(fd_, -1)) != 0) error = errno;
  if (error == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    forget_unfinished(std::exchange(unfinished_slot_, -1));
    return cannot_write(path_, error);
  }
  forget_unfinished(std::exchange(unfinished_slot_, -1));
  return std::nullopt;
}

}  // namespace quorbel::harness
