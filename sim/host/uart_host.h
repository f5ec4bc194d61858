// The UART's other end on the host: the terminal program, script or file
// the user points it at with --uart.
//
//   stdio        the text on standard output (nothing is read)
//   pty[:LINK]   a pseudo-terminal in raw mode, its path on stderr, for
//                picocom, screen, minicom or a serial library; with LINK, a
//                symbolic link to it that stays the same from run to run
//   tcp:[H:]P    a TCP listener (127.0.0.1 unless a host is given); a
//                client may connect at any time, and a later one may take
//                over when one leaves
//   ,wait        (after pty or tcp) the run starts only once a terminal has
//                opened the pty or a client has connected; without it the
//                board waits for nobody, and what it sends with nobody
//                there is lost (the pty keeps its last 4 KiB or so)
//   file:PATH    the text into a file
//   none         the text discarded
//
// Both directions for pty and tcp: each byte from the host enters the UART's
// receive model one character time (at the UART's current settings) after
// the one before, in virtual time, exactly as --uart-rx bytes do; so FIFO
// overrun and line status behave as on the wire. Bytes are taken between
// run slices, at the edge, and only as many as fill kRxAhead of virtual time
// (two of orlix-sim's run slices) with characters waiting for their turn: the
// rest stay in the kernel, so a client that
// sends faster than 9600 baud is pushed back (TCP's window, the pty's
// buffer) instead of growing a backlog here. Nothing here blocks, except
// waiting for the first tcp client. What a terminal or client is too slow to take is dropped, with
// a note; a file that cannot be written (a full disk) is an error instead,
// which ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "clock/virtual_clock.h"
#include "host/listener.h"
#include "models/uart.h"

namespace orlix::sim {

struct UartEndpoint {
  enum class Kind { Stdio, Pty, Tcp, File, None };
  Kind kind = Kind::Stdio;
  ListenAddress tcp;
  std::string path;   // file: the file; pty: the symbolic link to make, if any
  bool wait = false;  // ,wait
  // pty and tcp are for people and programs that expect the board's own pace.
  bool interactive() const { return kind == Kind::Pty || kind == Kind::Tcp; }
};
// "stdio", "pty[:LINK][,wait]", "tcp:[HOST:]PORT[,wait]", "file:PATH", "none";
// nullopt otherwise.
std::optional<UartEndpoint> parse_uart_endpoint(const std::string& text);

class UartHost {
 public:
  // The host side, or one line saying why it cannot be opened. Not for stdio.
  static std::variant<std::unique_ptr<UartHost>, std::string> open(const UartEndpoint& where);
  ~UartHost();
  UartHost(const UartHost&) = delete;
  UartHost& operator=(const UartHost&) = delete;

  // Where to find it, for the note on stderr: "/dev/pts/3", "127.0.0.1:5555".
  const std::string& name() const { return name_; }
  // With ,wait: blocks until a client connects (tcp) or a terminal opens the
  // pty; false if a signal came first. Without it, returns at once.
  bool wait_for_client();
  // A character the UART sent.
  void send(std::uint8_t ch);
  // Takes what the host sent and puts it on the receive line, paced.
  void poll(VirtualClock& clock, Uart& uart);
  // Bytes taken from the host so far.
  std::uint64_t received() const { return received_; }
  // Virtual time ahead of now that received characters may fill.
  static constexpr Cycles kRxAhead = kCoreClockHz / 50;
  // Lines for stderr (a client came or went, bytes dropped), then cleared.
  std::string take_notes();
  // file: empty while every write succeeded, else which file and why not.
  const std::string& error() const { return error_; }

 private:
  UartHost() = default;
  void drop_client();

  UartEndpoint::Kind kind_ = UartEndpoint::Kind::None;
  std::string name_;
  int fd_ = -1;        // pty master, file, or the tcp client
  int slave_ = -1;     // pty: held open so that a client may come and go
  std::string link_;   // pty: the symbolic link made to it
  bool wait_ = false;
  std::unique_ptr<Listener> listener_;
  Cycles next_rx_ = 0;  // the earliest time the next received byte may start
  Cycles last_now_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t received_ = 0;
  bool dropped_noted_ = false;
  std::string notes_;
  std::string error_;
};

}  // namespace orlix::sim
