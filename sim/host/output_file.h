// An output stream on a file descriptor that remembers why a write failed,
// so that a full disk or a closed pipe ends the run with a message instead of
// output lost in silence (std::ofstream keeps only a failure bit).
//
// Writes go through a 64 KiB buffer. The first failing write records its
// reason (strerror text) and puts the stream in the bad state; nothing more
// is written after it. A write interrupted by a signal is retried, unless the
// stop flag given to set_stop_flag() is set: then, and when the descriptor is
// not writable within a short wait while stopping, the rest is abandoned (no
// error: abandoned() says so), so that a stop request never waits on a reader
// that has stalled.
#pragma once

#include <csignal>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace orlix::sim {

// True when both names lead to one file: the same text, or the same inode.
bool same_file(const std::string& a, const std::string& b);

class OutputFile final : public std::ostream {
 public:
  OutputFile();
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates `path`; false (and error()) when it cannot.
  bool open(const std::string& path);
  // Writes to a descriptor the stream does not own (standard output).
  void attach(int fd, std::string name);
  // Flushes and closes; false when something could not be written.
  bool close();
  bool is_open() const { return buf_.fd >= 0; }

  const std::string& name() const { return buf_.name; }
  // Empty while every write has succeeded; else why the first one failed.
  const std::string& error() const { return buf_.error; }
  bool broken_pipe() const { return buf_.broken_pipe; }
  bool abandoned() const { return buf_.abandoned; }
  // Bytes that reached the descriptor.
  unsigned long long written() const { return buf_.written; }

  void set_stop_flag(const volatile std::sig_atomic_t* stop) { buf_.stop = stop; }
  // Called once, at the first failing write (to stop a run, say).
  void set_on_error(std::function<void()> f) { buf_.on_error = std::move(f); }

 private:
  struct Buffer final : std::streambuf {
    Buffer();
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    bool drain();
    bool fail(const std::string& why);
    bool abandon();

    std::vector<char> space;
    int fd = -1;
    bool owned = false;
    std::string name, error;
    bool broken_pipe = false, abandoned = false;
    unsigned long long written = 0;
    const volatile std::sig_atomic_t* stop = nullptr;
    std::function<void()> on_error;
  };
  Buffer buf_;
};

}  // namespace orlix::sim
