// The GDB server of orlix-sim: one TCP listener (host/listener.h) (loopback unless a host is
// given), one debugger at a time (a second connection is accepted and closed
// at once, with a note on stderr), and the run loop that runs, steps and
// halts the target as the debugger asks.
//
// While the debugger holds the target halted, the loop waits on the socket:
// virtual time stands still and the models keep their state. While the
// target runs, it runs in slices of virtual time and the socket is looked at
// between slices (Ctrl-C from the debugger halts it there). Without a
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
  // "HOST:PORT" it listens on, for the note on stderr.
  std::string name() const { return listener_->name(); }
  bool attached() const { return client_ >= 0; }

  struct Hooks {
    std::function<void()> between_slices;  // host I/O and pacing, after each slice of running
    std::function<void(const std::string&)> note;  // a line for stderr
    std::function<bool()> interrupted;             // orlix-sim was asked to stop (SIGINT)
  };
  // Runs `target` until the program ends (its exit, a run limit, a fault or
  // a Ctrl-C of orlix-sim while no debugger is attached) or the debugger
  // kills it. With `wait`, the target stays at the reset vector until a
  // debugger connects and continues it.
  StopReason run(DebugTarget& target, const MemoryLayout& layout, bool wait, const Hooks& hooks);

 private:
  explicit GdbServer(std::unique_ptr<Listener> l) : listener_(std::move(l)) {}
  bool pump(Session& s, bool block);  // false: the client went away
  // Sends what the session has for the client without ever blocking for
  // long: false when the client has gone, stopped reading for
  // kStalledClient, or orlix-sim was asked to stop while it waited.
  bool flush(Session& s);
  void turn_away_extra_client();
  void close_client();

  Hooks hooks_;

  std::unique_ptr<Listener> listener_;
  int client_ = -1;
};

// A client that takes none of the server's output for this long is dropped.
inline constexpr int kStalledClientMs = 5000;

// The slice of virtual time the target runs between looks at the socket.
inline constexpr Cycles kRunSlice = kCoreClockHz / 1000;

}  // namespace orlix::sim::gdb
