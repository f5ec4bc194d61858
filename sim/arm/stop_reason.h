// Why a run stopped: one type from the core up to the board, the GDB server
// and the command line. The core makes the first group of kinds; the board,
// the debugger's target and the command line add theirs, and fill in the
// fields they know (the handler's name, the message, the exit status).
#pragma once

#include <cstdint>
#include <string>

#include "arm/debug_hooks.h"

namespace orlix::sim {

struct StopReason {
  enum class Kind : std::uint8_t {
    // The core.
    TimeLimit,    // the time given ran out
    Reached,      // the PC reached the address asked for (run_to, call_function)
    Interrupted,  // a stop was asked for (stop_soon, request_stop, a signal)
    Step,         // one instruction executed, or one exception entered
    Breakpoint,   // the PC reached a breakpoint (the instruction there has not run)
    Watchpoint,   // an access to a watched range completed (the instruction completed)
    Bkpt,         // a BKPT instruction that stops the run (the PC is at it)
    Halted,       // a branch to itself in handler mode: the core will never leave it
    Lockup,       // a fault the core cannot take, or a failed exception entry
    Fault,        // no exception model attached: the exception that would be taken
    // The board.
    Condition,    // the stop condition became true
    GuestError,   // strict mode: the first guest error
    Reset,        // the watchdog or the firmware reset the board
    OutputError,  // the trace or waveform file could not be written
    // The debugger's target and server.
    Exited,       // the program ended: a run limit, its own exit, or the debugger killed it
  };
  Kind kind = Kind::Step;
  std::uint32_t pc = 0;          // where the core stopped: the next instruction to execute
  int exception = 0;             // Halted, Lockup: the exception being handled; Fault: the one to take
  std::uint32_t fault_pc = 0;    // Halted, Lockup: the return address stacked on entry
  std::uint32_t address = 0;     // Watchpoint: the address accessed; Fault: the fault address
  WatchKind access = WatchKind::Read;  // Watchpoint: the access (for the debugger: the watchpoint's kind)
  std::uint8_t bkpt = 0;         // Bkpt: imm8
  std::uint32_t cfsr = 0;        // Fault: the CFSR bits
  int exit_status = 0;           // Exited
  std::string handler;           // Halted, Lockup: the function the core is in
  std::string message;           // one line for a person
};

}  // namespace orlix::sim
