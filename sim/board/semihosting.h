// ARM semihosting for on-target test programs, as the semihosting run-times
// of newlib (rdimon) and picolibc use it: BKPT 0xAB with the operation in r0
// and its argument (a value or the address of a parameter block) in r1; the
// result goes to r0.
//
// Operations: SYS_OPEN (":tt", the console: read modes give standard input,
// write modes standard output, append modes standard error;
// ":semihosting-features", which offers EXIT_EXTENDED and separate standard
// output and error; host files beneath the root directory), SYS_CLOSE,
// SYS_WRITEC, SYS_WRITE0, SYS_WRITE, SYS_READ, SYS_READC, SYS_ISERROR,
// SYS_ISTTY, SYS_SEEK, SYS_FLEN, SYS_TMPNAM, SYS_REMOVE, SYS_RENAME,
// SYS_CLOCK (virtual time in centiseconds, so it is deterministic), SYS_TIME
// (the host's calendar time), SYS_ERRNO, SYS_GET_CMDLINE, SYS_HEAPINFO (the
// RAM the image leaves, shared by heap and stack), SYS_EXIT and
// SYS_EXIT_EXTENDED, SYS_ELAPSED and SYS_TICKFREQ (virtual cycles).
// SYS_SYSTEM is refused. Any other operation is a guest error that returns -1.
//
// Guest memory is reached as the program's own loads and stores reach it:
// parameter blocks and buffers are read from flash or RAM and written to RAM
// only; a call whose memory lies elsewhere fails (-1, errno EFAULT) as a guest
// error, before it consumes any input or touches a host file.
//
// Host files: none unless a root directory is given, and then only beneath
// it. A path is resolved in the kernel against the root's descriptor, so an
// absolute path, "..", or a symbolic link that leads out is refused whatever
// the file system does meanwhile; only regular files open.
//
// Host I/O happens here, at the edge: console reads block until the host's
// standard input has a byte (or is at its end).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace orlix::sim {

class Semihosting {
 public:
  struct Console {
    std::function<void(int fd, const std::string& bytes)> write;  // fd 1 or 2
    std::function<int()> read;                                    // a byte, or -1 at the end
    std::function<void(const std::string&)> note;                 // a line for stderr
  };
  struct Options {
    std::string root;                       // host files beneath this directory; empty: none
    std::vector<std::string> command_line;  // SYS_GET_CMDLINE: the program's name and arguments
  };
  Semihosting(Board& board, Console console, Options options = {});
  ~Semihosting();
  Semihosting(const Semihosting&) = delete;
  Semihosting& operator=(const Semihosting&) = delete;

  static constexpr std::uint8_t kBkptImmediate = 0xAB;
  // Notes shown (refused paths, SYS_SYSTEM); later ones are counted.
  static constexpr int kNotesShown = 20;

  // Why the root directory cannot be used, or empty.
  const std::string& setup_error() const { return setup_error_; }

  // Carries out the call at a BKPT 0xAB: Continue after it, or Stop when the
  // program exited (exit_status() says how, exit_message() in words).
  BkptAction call();
  std::optional<int> exit_status() const { return exit_status_; }
  // The program starts again (a debugger's reset or run): its files are
  // closed and its exit forgotten; the console handles stay.
  void restart();
  const std::string& exit_message() const { return exit_message_; }
  // Calls of operations this model does not know: a run that made one has
  // not done what its program meant, whatever status it exits with.
  std::uint64_t unsupported_calls() const { return unsupported_; }
  std::uint64_t notes() const { return notes_; }

 private:
  struct Handle {
    enum class Kind { Free, Input, Output, Error, Features, File };
    Kind kind = Kind::Free;
    int fd = -1;                 // File: the host's descriptor
    std::uint32_t position = 0;  // Features: the next byte
  };
  struct Fault {};  // a parameter block or buffer the program may not use

  std::uint32_t call(std::uint32_t operation, std::uint32_t arg);
  std::uint32_t open(std::uint32_t arg);
  std::uint32_t close(std::uint32_t arg);
  std::uint32_t write(std::uint32_t arg);
  std::uint32_t read(std::uint32_t arg);
  std::uint32_t seek(std::uint32_t arg);
  std::uint32_t length(std::uint32_t arg);
  std::uint32_t temporary_name(std::uint32_t arg);
  std::uint32_t remove(std::uint32_t arg);
  std::uint32_t rename(std::uint32_t arg);
  std::uint32_t command_line(std::uint32_t arg);
  std::uint32_t heap_info(std::uint32_t arg);
  void exit(std::uint32_t reason, std::optional<std::uint32_t> subcode);

  // Guest memory; Fault when the program could not make the access itself.
  std::uint32_t word(std::uint32_t address);
  std::string bytes(std::uint32_t address, std::uint32_t length);
  std::string c_string(std::uint32_t address);
  void check_writable(std::uint32_t address, std::uint32_t length);
  void store(std::uint32_t address, const std::string& bytes);
  void store_word(std::uint32_t address, std::uint32_t value);
  [[noreturn]] void fault(const char* what, std::uint32_t address, std::uint32_t length, const char* where);

  // The console's handles only: the program's host files closed.
  void reset_handles();
  Handle* handle(std::uint32_t number);
  std::uint32_t add_handle(Handle h);
  // The host file name of a call, or nullopt (errno set, a note) when it is refused.
  std::optional<std::string> host_path(const char* call, std::uint32_t address, std::uint32_t length);
  std::uint32_t fail(int error);
  std::uint32_t fail_host();
  void note(const std::string& line);

  Board& board_;
  Console console_;
  Options options_;
  int root_fd_ = -1;
  std::string setup_error_;
  std::vector<Handle> handles_;
  std::uint32_t operation_ = 0;
  int errno_ = 0;
  std::optional<int> exit_status_;
  std::string exit_message_;
  std::uint64_t unsupported_ = 0, notes_ = 0;
};

namespace semihosting_detail {
// A descriptor for `path` beneath the directory `root`, or -1 with errno set
// (EXDEV: it would leave the root). With `kernel_resolve`, openat2 with
// RESOLVE_BENEATH (symbolic links that stay beneath are followed); without it,
// or where the kernel lacks openat2, one openat per component, which refuses
// ".." and every symbolic link.
int open_beneath(int root, const std::string& path, int flags, bool kernel_resolve = true);
}  // namespace semihosting_detail

}  // namespace orlix::sim
