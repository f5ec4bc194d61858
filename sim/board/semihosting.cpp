#include "board/semihosting.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orlix::sim {
namespace {

namespace op {
inline constexpr std::uint32_t kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05,
                               kRead = 0x06, kReadC = 0x07, kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A,
                               kFlen = 0x0C, kTmpnam = 0x0D, kRemove = 0x0E, kRename = 0x0F, kClock = 0x10,
                               kTime = 0x11, kSystem = 0x12, kErrno = 0x13, kGetCmdline = 0x15, kHeapInfo = 0x16,
                               kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31;
}

const char* operation_name(std::uint32_t operation) {
  switch (operation) {
    case op::kOpen: return "SYS_OPEN";
    case op::kClose: return "SYS_CLOSE";
    case op::kWriteC: return "SYS_WRITEC";
    case op::kWrite0: return "SYS_WRITE0";
    case op::kWrite: return "SYS_WRITE";
    case op::kRead: return "SYS_READ";
    case op::kIsError: return "SYS_ISERROR";
    case op::kIsTty: return "SYS_ISTTY";
    case op::kSeek: return "SYS_SEEK";
    case op::kFlen: return "SYS_FLEN";
    case op::kTmpnam: return "SYS_TMPNAM";
    case op::kRemove: return "SYS_REMOVE";
    case op::kRename: return "SYS_RENAME";
    case op::kGetCmdline: return "SYS_GET_CMDLINE";
    case op::kHeapInfo: return "SYS_HEAPINFO";
    case op::kExitExtended: return "SYS_EXIT_EXTENDED";
    case op::kElapsed: return "SYS_ELAPSED";
    default: return "semihosting call";
  }
}

// The reasons SYS_EXIT and SYS_EXIT_EXTENDED give, from 0x20000 up.
constexpr std::uint32_t kReasonBase = 0x20000, kApplicationExit = 0x20026;
std::string reason_name(std::uint32_t reason) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 18> kNames{{
      {0x20000, "BranchThroughZero"}, {0x20001, "UndefinedInstr"}, {0x20002, "SoftwareInterrupt"},
      {0x20003, "PrefetchAbort"}, {0x20004, "DataAbort"}, {0x20005, "AddressException"}, {0x20006, "IRQ"},
      {0x20007, "FIQ"}, {0x20020, "BreakPoint"}, {0x20021, "WatchPoint"}, {0x20022, "StepComplete"},
      {0x20023, "RunTimeErrorUnknown"}, {0x20024, "InternalError"}, {0x20025, "UserInterruption"},
      {0x20026, "ApplicationExit"}, {0x20027, "StackOverflow"}, {0x20028, "DivisionByZero"},
      {0x20029, "OSSpecific"}}};
  for (const auto& [code, name] : kNames) {
    if (code == reason) return std::string("ADP_Stopped_") + name;
  }
  return reason >= kReasonBase && reason < kReasonBase + 0x100 ? "an unassigned reason" : "no reason code";
}

constexpr std::uint32_t kFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxString = 4096;  // a runaway string or file name stops here
constexpr std::size_t kMaxHandles = 64;

// The extended-features file: its magic and one byte of feature bits
// (EXIT_EXTENDED, standard output and error as separate ":tt" opens).
const std::string kFeatures = std::string("SHFB") + static_cast<char>(0x03);

// Error numbers as the program's C library counts them. The common ones are
// the same on the host; the rest become EIO.
namespace guest_errno {
inline constexpr int kPerm = 1, kNoEnt = 2, kIo = 5, kBadF = 9, kAccess = 13, kFault = 14, kExist = 17,
                     kXDev = 18, kNotDir = 20, kIsDir = 21, kInval = 22, kMFile = 24, kNoSpc = 28, kSPipe = 29,
                     kRoFs = 30;
}
int guest_error(int host) {
  switch (host) {
    case EPERM: case ENOENT: case EIO: case EBADF: case EACCES: case EFAULT: case EEXIST: case EXDEV:
    case ENOTDIR: case EISDIR: case EINVAL: case EMFILE: case ENOSPC: case ESPIPE: case EROFS: return host;
    case ELOOP: return guest_errno::kAccess;
    case ENAMETOOLONG: return guest_errno::kInval;
    default: return guest_errno::kIo;
  }
}

// A file name as a note shows it: printable ASCII, the rest as \xHH, cut short.
std::string quoted(const std::string& name) {
  std::string s = "\"";
  for (const unsigned char c : name.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      s.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s + (name.size() > 120 ? "...\"" : "\"");
}

std::string hex32(std::uint32_t v) {
  char s[11];
  std::snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

int open_flags(std::uint32_t mode) {
  static constexpr std::array<int, 6> kFlags{O_RDONLY,
                                             O_RDWR,
                                             O_WRONLY | O_CREAT | O_TRUNC,
                                             O_RDWR | O_CREAT | O_TRUNC,
                                             O_WRONLY | O_CREAT | O_APPEND,
                                             O_RDWR | O_CREAT | O_APPEND};
  return kFlags[mode / 2];  // "r", "r+", "w", "w+", "a", "a+", each also with "b"
}

}  // namespace

namespace semihosting_detail {

int open_beneath(int root, const std::string& path, int flags, bool kernel_resolve) {
  flags |= O_CLOEXEC | O_NOCTTY;
  if (kernel_resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  }
  if (path.empty() || path.front() == '/') {
    errno = path.empty() ? ENOENT : EXDEV;
    return -1;
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  if (parts.empty()) parts.push_back(".");
  int dir = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != root) ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  const int fd = openat(dir, parts.back().c_str(), flags | O_NOFOLLOW, 0666);
  const int saved = errno;
  if (dir != root) ::close(dir);
  errno = saved;
  return fd;
}

}  // namespace semihosting_detail

Semihosting::Semihosting(Board& board, Console console, Options options)
    : board_(board), console_(std::move(console)), options_(std::move(options)) {
  reset_handles();
  if (!options_.root.empty()) {
    root_fd_ = ::open(options_.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) setup_error_ = "--semihosting-root " + options_.root + ": " + std::strerror(errno);
  }
}

Semihosting::~Semihosting() {
  reset_handles();
  if (root_fd_ >= 0) ::close(root_fd_);
}

void Semihosting::reset_handles() {
  for (const Handle& h : handles_) {
    if (h.kind == Handle::Kind::File) ::close(h.fd);
  }
  handles_ = {{Handle::Kind::Input}, {Handle::Kind::Output}, {Handle::Kind::Error}};
}

void Semihosting::restart() {
  reset_handles();
  errno_ = 0;
  exit_status_.reset();
  exit_message_.clear();
}

// ---- guest memory -----------------------------------------------------------

void Semihosting::fault(const char* what, std::uint32_t address, std::uint32_t length, const char* where) {
  board_.errors().report("semihosting", std::string(operation_name(operation_)) + ": " + what + " at " +
                                            hex32(address) + " (" + std::to_string(length) + " bytes) is not in " +
                                            where);
  throw Fault{};
}

std::uint32_t Semihosting::word(std::uint32_t address) {
  if (!kFlash.contains(address, 4) && !kRam.contains(address, 4)) fault("the parameter block", address, 4, "flash or RAM");
  return board_.read_u32(address);
}

std::string Semihosting::bytes(std::uint32_t address, std::uint32_t length) {
  if (!kFlash.contains(address, length) && !kRam.contains(address, length)) fault("the data", address, length, "flash or RAM");
  const auto b = board_.read_block(address, length);
  return std::string(b.begin(), b.end());
}

std::string Semihosting::c_string(std::uint32_t address) {
  std::string s;
  for (std::uint32_t n = 0; n < kMaxString; ++n) {
    if (!kFlash.contains(address + n, 1) && !kRam.contains(address + n, 1)) fault("the string", address, n + 1, "flash or RAM");
    const char c = static_cast<char>(board_.read_u8(address + n));
    if (c == '\0') break;
    s.push_back(c);
  }
  return s;
}

void Semihosting::check_writable(std::uint32_t address, std::uint32_t length) {
  if (!kRam.contains(address, length)) fault("the buffer", address, length, "RAM");
}

void Semihosting::store(std::uint32_t address, const std::string& bytes) {
  check_writable(address, static_cast<std::uint32_t>(bytes.size()));
  board_.write_block(address, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void Semihosting::store_word(std::uint32_t address, std::uint32_t value) {
  check_writable(address, 4);
  board_.write_u32(address, value);
}

// ---- handles, errors, notes ---------------------------------------------------

Semihosting::Handle* Semihosting::handle(std::uint32_t number) {
  if (number >= handles_.size() || handles_[number].kind == Handle::Kind::Free) return nullptr;
  return &handles_[number];
}

std::uint32_t Semihosting::add_handle(Handle h) {
  auto free = std::find_if(handles_.begin(), handles_.end(), [](const Handle& x) { return x.kind == Handle::Kind::Free; });
  if (free == handles_.end()) {
    if (handles_.size() >= kMaxHandles) {
      if (h.kind == Handle::Kind::File) ::close(h.fd);
      return fail(guest_errno::kMFile);
    }
    free = handles_.insert(handles_.end(), Handle{});
  }
  *free = h;
  return static_cast<std::uint32_t>(free - handles_.begin());
}

std::uint32_t Semihosting::fail(int error) {
  errno_ = error;
  return kFailed;
}

std::uint32_t Semihosting::fail_host() { return fail(guest_error(errno)); }

void Semihosting::note(const std::string& line) {
  ++notes_;
  if (!console_.note || notes_ > kNotesShown) return;
  console_.note("semihosting: " + line);
  if (notes_ == kNotesShown) console_.note("semihosting: further notes are counted, not shown");
}

std::optional<std::string> Semihosting::host_path(const char* call, std::uint32_t address, std::uint32_t length) {
  const std::string name = bytes(address, std::min(length, kMaxString));
  const std::string refused = std::string(call) + " " + quoted(name) + " refused: ";
  if (length > kMaxString || name.find('\0') != std::string::npos) {
    fail(guest_errno::kInval);
    return std::nullopt;
  }
  if (root_fd_ < 0) {
    note(refused + "host files need --semihosting-root DIR");
    fail(guest_errno::kAccess);
    return std::nullopt;
  }
  if (!name.empty() && name.front() == '/') {
    note(refused + "an absolute path (host files are named relative to --semihosting-root)");
    fail(guest_errno::kAccess);
    return std::nullopt;
  }
  return name;
}

// ---- the calls ------------------------------------------------------------------

BkptAction Semihosting::call() {
  arm::Armv7mCpu& cpu = board_.cpu();
  operation_ = cpu.reg(0);
  std::uint32_t result;
  try {
    result = call(operation_, cpu.reg(1));
  } catch (const Fault&) {
    result = fail(guest_errno::kFault);
  }
  if (exit_status_) return BkptAction::Stop;
  cpu.set_reg(0, result);
  return BkptAction::Continue;
}

std::uint32_t Semihosting::call(std::uint32_t operation, std::uint32_t arg) {
  switch (operation) {
    case op::kOpen: return open(arg);
    case op::kClose: return close(arg);
    case op::kWriteC: console_.write(1, bytes(arg, 1)); return 0;
    case op::kWrite0: console_.write(1, c_string(arg)); return 0;
    case op::kWrite: return write(arg);
    case op::kRead: return read(arg);
    case op::kReadC: return static_cast<std::uint32_t>(console_.read());
    case op::kIsError: return static_cast<std::int32_t>(word(arg)) < 0 ? 1 : 0;
    case op::kIsTty: {
      const Handle* h = handle(word(arg));
      if (!h) return fail(guest_errno::kBadF);
      return h->kind == Handle::Kind::Input || h->kind == Handle::Kind::Output || h->kind == Handle::Kind::Error;
    }
    case op::kSeek: return seek(arg);
    case op::kFlen: return length(arg);
    case op::kTmpnam: return temporary_name(arg);
    case op::kRemove: return remove(arg);
    case op::kRename: return rename(arg);
    case op::kClock: return static_cast<std::uint32_t>(board_.clock().now() / (kCoreClockHz / 100));
    case op::kTime: return static_cast<std::uint32_t>(std::time(nullptr));
    case op::kSystem:
      note("SYS_SYSTEM refused: orlix-sim runs no host commands");
      return fail(guest_errno::kPerm);
    case op::kErrno: return static_cast<std::uint32_t>(errno_);
    case op::kGetCmdline: return command_line(arg);
    case op::kHeapInfo: return heap_info(arg);
    case op::kExit: exit(arg, std::nullopt); return 0;
    case op::kExitExtended: {
      const std::uint32_t reason = word(arg);
      exit(reason, word(arg + 4));
      return 0;
    }
    case op::kElapsed: {
      check_writable(arg, 8);
      const Cycles now = board_.clock().now();
      store_word(arg, static_cast<std::uint32_t>(now));
      store_word(arg + 4, static_cast<std::uint32_t>(now >> 32));
      return 0;
    }
    case op::kTickFreq: return kCoreClockHz;
    default:
      ++unsupported_;
      board_.errors().report("semihosting", "operation " + hex32(operation) + " is not supported");
      return fail(guest_errno::kInval);
  }
}

std::uint32_t Semihosting::open(std::uint32_t arg) {
  const std::uint32_t name_at = word(arg), mode = word(arg + 4), length = word(arg + 8);
  if (mode > 11) return fail(guest_errno::kInval);
  const std::string name = bytes(name_at, std::min(length, kMaxString));
  if (name == ":tt") {
    return add_handle({mode < 4 ? Handle::Kind::Input : mode < 8 ? Handle::Kind::Output : Handle::Kind::Error});
  }
  if (name == ":semihosting-features") {
    return mode < 2 ? add_handle({Handle::Kind::Features}) : fail(guest_errno::kAccess);
  }
  const auto path = host_path("SYS_OPEN", name_at, length);
  if (!path) return kFailed;
  const int fd = semihosting_detail::open_beneath(root_fd_, *path, open_flags(mode) | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EXDEV) note("SYS_OPEN " + quoted(*path) + " refused: it leads outside --semihosting-root");
    if (errno == ELOOP) note("SYS_OPEN " + quoted(*path) + " refused: a symbolic link orlix-sim does not follow");
    return errno == EXDEV ? fail(guest_errno::kAccess) : fail_host();
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    if (!dir) note("SYS_OPEN " + quoted(*path) + " refused: not a regular file");
    return fail(dir ? guest_errno::kIsDir : guest_errno::kAccess);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return add_handle({Handle::Kind::File, fd});
}

std::uint32_t Semihosting::close(std::uint32_t arg) {
  Handle* h = handle(word(arg));
  if (!h) return fail(guest_errno::kBadF);
  if (h->kind == Handle::Kind::File) ::close(h->fd);
  *h = Handle{};
  return 0;
}

std::uint32_t Semihosting::write(std::uint32_t arg) {
  Handle* h = handle(word(arg));
  const std::uint32_t buffer = word(arg + 4), length = word(arg + 8);
  const std::string data = bytes(buffer, length);
  if (!h) return fail(guest_errno::kBadF);
  switch (h->kind) {
    case Handle::Kind::Output: console_.write(1, data); return 0;
    case Handle::Kind::Error: console_.write(2, data); return 0;
    case Handle::Kind::File: {
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(h->fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fail_host();
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      return length - static_cast<std::uint32_t>(done);
    }
    default: fail(guest_errno::kBadF); return length;
  }
}

std::uint32_t Semihosting::read(std::uint32_t arg) {
  Handle* h = handle(word(arg));
  const std::uint32_t buffer = word(arg + 4), length = word(arg + 8);
  check_writable(buffer, length);  // before any input is taken
  if (!h) return fail(guest_errno::kBadF);
  std::string data;
  switch (h->kind) {
    case Handle::Kind::Input:
      // As a terminal in line mode: a read ends with the line.
      while (data.size() < length) {
        const int c = console_.read();
        if (c < 0) break;
        data.push_back(static_cast<char>(c));
        if (c == '\n') break;
      }
      break;
    case Handle::Kind::Features:
      data = kFeatures.substr(std::min<std::size_t>(h->position, kFeatures.size()), length);
      h->position += static_cast<std::uint32_t>(data.size());
      break;
    case Handle::Kind::File:
      data.resize(length);
      for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::read(h->fd, data.data() + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0) return fail_host();
        if (n <= 0) {
          data.resize(done);
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      break;
    default: return fail(guest_errno::kBadF);
  }
  store(buffer, data);
  return length - static_cast<std::uint32_t>(data.size());  // what was not read
}

std::uint32_t Semihosting::seek(std::uint32_t arg) {
  Handle* h = handle(word(arg));
  const std::uint32_t position = word(arg + 4);
  if (!h) return fail(guest_errno::kBadF);
  switch (h->kind) {
    case Handle::Kind::File: return lseek(h->fd, position, SEEK_SET) < 0 ? fail_host() : 0;
    case Handle::Kind::Features: h->position = position; return 0;
    default: return fail(guest_errno::kSPipe);
  }
}

std::uint32_t Semihosting::length(std::uint32_t arg) {
  const Handle* h = handle(word(arg));
  if (!h) return fail(guest_errno::kBadF);
  switch (h->kind) {
    case Handle::Kind::File: {
      struct stat st{};
      if (fstat(h->fd, &st) != 0) return fail_host();
      return static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0x7FFFFFFF));
    }
    case Handle::Kind::Features: return static_cast<std::uint32_t>(kFeatures.size());
    default: return 0;  // the console has no length
  }
}

std::uint32_t Semihosting::temporary_name(std::uint32_t arg) {
  const std::uint32_t buffer = word(arg), id = word(arg + 4), size = word(arg + 8);
  char name[32];
  std::snprintf(name, sizeof name, "orlix-sim-tmp-%03u", id & 0xFF);
  const std::string s = std::string(name) + '\0';
  if (size < s.size()) return fail(guest_errno::kInval);
  check_writable(buffer, static_cast<std::uint32_t>(s.size()));
  if (root_fd_ < 0) return fail(guest_errno::kAccess);  // a name no file can have
  store(buffer, s);
  return 0;
}

namespace {
// The directory of `path` beneath `root` and its last component, for
// unlinkat and renameat; -1 with errno set when it is not there or leads out.
std::pair<int, std::string> parent_beneath(int root, const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    errno = base == ".." ? EXDEV : EINVAL;
    return {-1, base};
  }
  return {semihosting_detail::open_beneath(root, dir, O_RDONLY | O_DIRECTORY), base};
}
}  // namespace

std::uint32_t Semihosting::remove(std::uint32_t arg) {
  const auto path = host_path("SYS_REMOVE", word(arg), word(arg + 4));
  if (!path) return kFailed;
  const auto [dir, base] = parent_beneath(root_fd_, *path);
  if (dir < 0) {
    if (errno == EXDEV) note("SYS_REMOVE " + quoted(*path) + " refused: it leads outside --semihosting-root");
    return errno == EXDEV ? fail(guest_errno::kAccess) : fail_host();
  }
  const int r = unlinkat(dir, base.c_str(), 0);
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return r == 0 ? 0 : fail_host();
}

std::uint32_t Semihosting::rename(std::uint32_t arg) {
  const auto from = host_path("SYS_RENAME", word(arg), word(arg + 4));
  if (!from) return kFailed;
  const auto to = host_path("SYS_RENAME", word(arg + 8), word(arg + 12));
  if (!to) return kFailed;
  const auto [from_dir, from_base] = parent_beneath(root_fd_, *from);
  const int from_errno = errno;
  const auto [to_dir, to_base] = parent_beneath(root_fd_, *to);
  if (from_dir < 0 || to_dir < 0) {
    const int e = from_dir < 0 ? from_errno : errno;
    if (from_dir >= 0) ::close(from_dir);
    if (to_dir >= 0) ::close(to_dir);
    if (e == EXDEV) {
      note("SYS_RENAME " + quoted(*from) + " to " + quoted(*to) + " refused: it leads outside --semihosting-root");
      return fail(guest_errno::kAccess);
    }
    return fail(guest_error(e));
  }
  const int r = renameat(from_dir, from_base.c_str(), to_dir, to_base.c_str());
  const int saved = errno;
  ::close(from_dir);
  ::close(to_dir);
  errno = saved;
  return r == 0 ? 0 : fail_host();
}

std::uint32_t Semihosting::command_line(std::uint32_t arg) {
  const std::uint32_t buffer = word(arg), size = word(arg + 4);
  std::string line;
  for (const std::string& a : options_.command_line) line += (line.empty() ? "" : " ") + a;
  if (size < line.size() + 1) return fail(guest_errno::kInval);
  check_writable(arg + 4, 4);
  store(buffer, line + '\0');
  store_word(arg + 4, static_cast<std::uint32_t>(line.size()));
  return 0;
}

// The RAM above the image's own (its data and zero-initialised data) up to
// the initial stack pointer: heap from the bottom, stack from the top.
std::uint32_t Semihosting::heap_info(std::uint32_t arg) {
  const std::uint32_t block = word(arg);
  check_writable(block, 16);
  std::uint32_t used = kRam.base;
  for (const Segment& s : board_.image().segments()) {
    if (s.memsz && kRam.contains(s.vaddr, s.memsz)) used = std::max(used, s.vaddr + s.memsz);
  }
  used = std::min((used + 7) & ~7u, kRam.base + kRam.size);
  const std::uint32_t sp = board_.read_u32(kFlash.base) & ~7u;
  const std::uint32_t top = sp > used && sp <= kRam.base + kRam.size ? sp : kRam.base + kRam.size;
  store_word(block, used);
  store_word(block + 4, top);
  store_word(block + 8, top);
  store_word(block + 12, used);
  return 0;
}

void Semihosting::exit(std::uint32_t reason, std::optional<std::uint32_t> subcode) {
  if (reason == kApplicationExit) {
    const std::uint32_t code = subcode.value_or(0);
    // The host's exit status holds 8 bits: a code that is not 0 never reads as success.
    const bool truncated_to_zero = code != 0 && (code & 0xFF) == 0;
    exit_status_ = truncated_to_zero ? 1 : static_cast<int>(code & 0xFF);
    exit_message_ = "the program exited with status " + std::to_string(*exit_status_);
    if (truncated_to_zero) exit_message_ += " (its exit code " + std::to_string(code) + " ends in a zero byte)";
    return;
  }
  exit_status_ = 1;
  exit_message_ = "the program stopped with " + reason_name(reason) + " (" + hex32(reason) +
                  (subcode ? ", subcode " + std::to_string(static_cast<std::int32_t>(*subcode)) : std::string()) +
                  "): status 1";
}

}  // namespace orlix::sim
