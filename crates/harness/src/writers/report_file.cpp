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

#include "abrupt/safe_text.hpp"
#include "abrupt/unfinished_files.hpp"
#include "writers/argument_text.hpp"

namespace quorbel::harness {
namespace {

std::string cannot_write(const std::string& path, int error) {
  return "cannot write report file " + shown_argument(path) + ": " + std::strerror(error);
}

}  // namespace

ReportFile::ReportFile(std::string path, std::string target, std::string temporary,
                       std::string fd_path, bool in_place, int fd)
    : path_(std::move(path)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_path_(std::move(fd_path)),
      in_place_(in_place),
      fd_(fd),
      out_(std::make_unique<Output>(fd)),
      unfinished_slot_(remember_unfinished(target_, temporary_, fd_path_)) {}

namespace {

// The folder of `path`, with its slash: "." for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// `path` absolute, its symbolic links followed; for a file that does not
// exist yet, its folder's, and a link to such a file is followed by hand
// (so that the report is made where it points). Nothing when the folder
// cannot be resolved.
std::optional<std::string> resolved(std::string path) {
  for (int links = 0;; ++links) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string result(real);
      std::free(real);
      return result;
    }
    if (errno != ENOENT) return std::nullopt;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    if (links == 40) {
      errno = ELOOP;
      return std::nullopt;
    }
    char link[4096];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) == sizeof link) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    const std::string pointed(link, static_cast<std::size_t>(length));
    path = pointed.starts_with('/') ? pointed : folder_of(path) + pointed;
  }
  const std::size_t slash = path.find_last_of('/');
  char* real = ::realpath(folder_of(path).c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  if (!result.ends_with('/')) result += '/';
  return result + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool under_system_names(std::string_view path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
}

// A file without a name in `folder`, and the path that links it into place
// (/proc/self/fd/N), where the system makes such files and /proc reaches
// them; -1 elsewhere.
int unnamed_file(const std::string& folder, std::string& fd_path) {
#if defined(O_TMPFILE)
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  fd_path = "/proc/self/fd/" + std::to_string(fd);
  struct stat opened {};
  struct stat reached {};
  if (::fstat(fd, &opened) == 0 && ::stat(fd_path.c_str(), &reached) == 0 &&
      opened.st_dev == reached.st_dev && opened.st_ino == reached.st_ino) {
    return fd;
  }
  ::close(fd);
#else
  static_cast<void>(folder);
#endif
  fd_path.clear();
  return -1;
}

}  // namespace

Expected<ReportFile, std::string> ReportFile::create(std::string path) {
  const std::optional<std::string> target = resolved(path);
  if (!target) return Unexpected(cannot_write(path, errno));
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
    if (fd < 0) return Unexpected(cannot_write(path, errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ReportFile(std::move(path), *target, {}, {}, true, fd);
  }
  // Beside the target, so that it takes the name within one file system.
  std::string fd_path;
  if (const int fd = unnamed_file(folder_of(*target), fd_path); fd >= 0) {
    return ReportFile(std::move(path), *target, {}, std::move(fd_path), false, fd);
  }
  std::vector<char> name(target->begin(), target->end());
  const std::string_view suffix = ".tmp-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Unexpected(cannot_write(path, errno));
  // mkostemp makes the file private; a report gets what the umask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return ReportFile(std::move(path), *target, std::string(name.data()), {}, false, fd);
}

ReportFile::~ReportFile() {
  out_.reset();         // what it still holds goes to the file, before it closes
  if (fd_ < 0) return;  // committed, or moved from
  if (unfinished_slot_ >= 0) {
    drop_unfinished(unfinished_slot_);
  } else if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
  ::close(fd_);
  forget_unfinished(std::exchange(unfinished_slot_, -1));
}

void ReportFile::end_abruptly(bool keep) noexcept {
  if (unfinished_slot_ >= 0) {
    if (keep) {
      static_cast<void>(place_unfinished(unfinished_slot_));
    } else {
      drop_unfinished(unfinished_slot_, true);
    }
    return;
  }
  if (keep && (in_place_ ||
               place_report_file(target_.c_str(), temporary_.c_str(), fd_path_.c_str()) == 0)) {
    return;
  }
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  SafeText err(STDERR_FILENO);
  err << "error: gave up on report file " << target_ << ": its report could not be finished\n";
}

std::optional<std::string> ReportFile::commit() {
  out_->flush_now();
  int error = out_->error();
  // A named file is closed first, so that an error that only closing tells
  // (a full disk over NFS) keeps it from its name; an unnamed one is linked
  // through its descriptor, and closed after.
  if ((in_place_ || !temporary_.empty()) && ::close(std::exchange(fd_, -1)) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    if (unfinished_slot_ >= 0) {
      drop_unfinished(unfinished_slot_);
    } else if (!temporary_.empty()) {
      ::unlink(temporary_.c_str());
    }
  } else if (unfinished_slot_ >= 0) {
    error = place_unfinished(unfinished_slot_);
  } else if (!in_place_) {
    error = place_report_file(target_.c_str(), temporary_.c_str(), fd_path_.c_str());
  }
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
  forget_unfinished(std::exchange(unfinished_slot_, -1));
  if (error != 0) return cannot_write(path_, error);
  return std::nullopt;
}

}  // namespace quorbel::harness
