// One debugger connection's protocol state: packets from the debugger are
// answered from the DebugTarget; the run state (halted, running, stepping)
// is what the server's loop acts on. No sockets here: the server moves the
// bytes, so the whole protocol is testable without a network.
//
// All-stop mode, one thread. Acknowledgements until QStartNoAckMode. A
// packet that fails its checksum or is too long is answered with `-`; a
// malformed request with an `E` error; an unknown one with the empty reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/packet.h"
#include "gdb/target.h"
#include "gdb/target_xml.h"

namespace orlix::sim::gdb {

class Session {
 public:
  enum class Mode {
    Halted,    // waiting for commands
    Running,   // the server runs the target and watches for Ctrl-C
    Free,      // the target runs without the debugger waiting for it (monitor
               // reset run, resume), as a probe lets it: a breakpoint or a
               // `monitor halt` halts it without a stop reply
    Stepping,  // the server steps once, then reports
    Detached,  // the debugger has gone; the target runs on without it
    Killed,    // the debugger asked to end the program
  };

  Session(DebugTarget& target, MemoryLayout layout) : target_(target), layout_(layout) {}
  // The connection is over (detached, dropped or killed): the breakpoints
  // and watchpoints it set go with it.
  ~Session() { target_.clear_points(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Bytes from the debugger.
  void receive(std::span<const std::uint8_t> bytes);
  // Bytes for the debugger, and forgets them.
  std::string take_output();

  Mode mode() const { return mode_; }
  // The target stopped while running or stepping: the stop reply.
  void stopped(const StopReason& e);
  // Text for the debugger's console while the target runs (an `O` packet).
  void console(std::string_view text);

 private:
  void handle(const std::string& packet);
  std::string dispatch(const std::string& p);
  void send(std::string_view payload);
  std::string read_registers();
  std::string write_registers(std::string_view hex);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  std::string resume(std::string_view p);
  std::string v_packet(const std::string& p);
  std::string query(const std::string& p);
  std::string monitor(const std::string& command);
  std::string monitor_memory(char op, char width, const std::vector<std::string>& words);
  std::string monitor_register(const std::vector<std::string>& words);
  static std::string xfer(const std::string& document, std::string_view range);

  DebugTarget& target_;
  MemoryLayout layout_;
  PacketDecoder decoder_;
  std::string out_;
  std::string last_reply_;
  bool ack_ = true;
  bool extended_ = false;  // `!`: kill and run restart the program instead of ending it
  Mode mode_ = Mode::Halted;
};

}  // namespace orlix::sim::gdb
