// A pipe for a child process's output or report: both ends close on exec
// (a child gets copies under the descriptors it uses, so no other thread's
// child inherits them) and when the pipe goes. Both ends block: a reader
// reads only once poll has found its end readable. Shared by the isolated
// tries and the death checks.
//
// Thread-safety: one thread at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace quorbel::harness {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  // Whether pipe2 made it (errno says why not).
  bool opened = false;

  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    opened = true;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

}  // namespace quorbel::harness
