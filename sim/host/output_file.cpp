#include "host/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace orlix::sim {
namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kStoppingWaitMs = 200;
}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

OutputFile::Buffer::Buffer() : space(kBufferBytes) { setp(space.data(), space.data() + space.size()); }

bool OutputFile::Buffer::fail(const std::string& why) {
  setp(space.data(), space.data() + space.size());  // what is buffered is dropped
  if (!error.empty()) return false;
  error = why;
  if (on_error) on_error();
  return false;
}

bool OutputFile::Buffer::abandon() {
  abandoned = true;
  setp(space.data(), space.data() + space.size());
  return false;
}

bool OutputFile::Buffer::drain() {
  if (!error.empty() || abandoned) return false;
  const char* p = pbase();
  while (p < pptr()) {
    if (stop && *stop) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, kStoppingWaitMs) <= 0) return abandon();
    }
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(pptr() - p));
    if (n < 0) {
      if (errno == EINTR) continue;  // the stop flag, if set, is checked above
      if (errno == EPIPE) broken_pipe = true;
      return fail(std::strerror(errno));
    }
    p += n;
    written += static_cast<unsigned long long>(n);
  }
  setp(space.data(), space.data() + space.size());
  return true;
}

int OutputFile::Buffer::overflow(int c) {
  if (fd < 0 || !drain()) return traits_type::eof();
  if (c != traits_type::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize OutputFile::Buffer::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (pptr() == epptr() && overflow(traits_type::eof()) == traits_type::eof()) return done;
    const std::streamsize room = epptr() - pptr();
    const std::streamsize chunk = std::min(room, n - done);
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(chunk));
    pbump(static_cast<int>(chunk));
    done += chunk;
  }
  return done;
}

int OutputFile::Buffer::sync() { return fd >= 0 && drain() ? 0 : -1; }

OutputFile::OutputFile() : std::ostream(&buf_) {}

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& path) {
  close();
  buf_.name = path;
  buf_.error.clear();
  buf_.broken_pipe = buf_.abandoned = false;
  buf_.written = 0;
  clear();
  buf_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (buf_.fd < 0) {
    buf_.error = std::strerror(errno);
    setstate(std::ios::badbit);
    return false;
  }
  buf_.owned = true;
  return true;
}

void OutputFile::attach(int fd, std::string name) {
  close();
  buf_.fd = fd;
  buf_.owned = false;
  buf_.name = std::move(name);
  buf_.error.clear();
  buf_.broken_pipe = buf_.abandoned = false;
  buf_.written = 0;
  clear();
}

bool OutputFile::close() {
  if (buf_.fd < 0) return buf_.error.empty();
  flush();
  if (buf_.owned && ::close(buf_.fd) != 0 && buf_.error.empty()) buf_.error = std::strerror(errno);
  buf_.fd = -1;
  return buf_.error.empty();
}

}  // namespace orlix::sim
