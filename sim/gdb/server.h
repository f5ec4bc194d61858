// The GDB server of orlix-sim: one TCP listener (host/listener.h, loopback
// unless a host is given), one debugger at a time (a second connection is
// accepted and closed at once). Between slices of orlix-sim's run loop it
// says whether the target runs, steps or stays halted, as the debugger asks.
//
// While the debugger holds the target halted, the server waits on the
// socket: virtual time stands still and the models keep their state. While
// the target runs, it runs in slices of virtual time and the socket is looked
// at between slices (Ctrl-C from the debugger halts it there). Without a
// debugger attached the target runs as it would without the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "gdb/session.h"
#include "gdb/target.h"
#include "host/listener.h"

namespace orlix::sim::gdb {

class GdbServer {
 public:
  static std::variant<std::unique_ptr<GdbServer>, std::string> listen(const ListenAddress& where);
  ~GdbServer();
  // "HOST:PORT" it listens on, for the note on stderr.
  std::string name() const { return listener_->name(); }
  bool attached() const { return client_ >= 0; }

  struct Hooks {
    std::function<void(const std::string&)> note;  // a line for stderr
    std::function<bool()> interrupted;             // orlix-sim was asked to stop (SIGINT)
  };
  // The target a debugger finds when it connects. With `wait`, the first
  // next() holds the target at the reset vector until a debugger connects.
  void serve(DebugTarget& target, const MemoryLayout& layout, bool wait, Hooks hooks);

  // What the run loop does with the target before its next slice.
  enum class Next { Run, Step, End };
  // Takes a debugger that connected and answers its packets, waiting on the
  // socket while it holds the target halted. End: the debugger killed the
  // target, or orlix-sim was interrupted; end() says which.
  Next next();
  // The target stopped after a step (stepped) or a slice (stopped), for the
  // debugger; true when this ends the run: the program ended (its exit, a run
  // limit), orlix-sim was interrupted, or no debugger is attached.
  bool stepped(const StopReason& e);
  bool stopped(const StopReason& e);
  const StopReason& end() const { return end_; }

 private:
  explicit GdbServer(std::unique_ptr<Listener> l) : listener_(std::move(l)) {}
  void attach(int fd);
  void detach(const std::string& why);  // why: a note, none if empty
  Next finish(StopReason::Kind kind, const std::string& why);
  bool pump(bool block);  // false: the client went away
  // Sends what the session has for the client without ever blocking for
  // long: false when the client has gone, stopped reading for
  // kStalledClientMs, or orlix-sim was asked to stop while it waited.
  bool flush();
  void turn_away_extra_client();
  void note(const std::string& line) const;

  std::unique_ptr<Listener> listener_;
  int client_ = -1;
  DebugTarget* target_ = nullptr;
  MemoryLayout layout_{};
  bool wait_ = false;
  Hooks hooks_;
  std::unique_ptr<Session> session_;
  StopReason end_;
};

// A client that takes none of the server's output for this long is dropped.
inline constexpr int kStalledClientMs = 5000;

// The slice of virtual time the target runs between looks at the socket.
inline constexpr Cycles kRunSlice = kCoreClockHz / 1000;

}  // namespace orlix::sim::gdb
