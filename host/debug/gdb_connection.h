// The stub's socket: a TCP listener on one address and the one connection
// gdb makes to it, speaking framed packets with acknowledgements.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/debug/gdb_packet.h"

namespace board::debug {

class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "[HOST:]PORT" as the user gives it. The host must be an IPv4 address or
// "localhost"; names are not looked up, so the address listened on is the
// one written. Without a host, 127.0.0.1. Port 0: any free port.
struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  bool loopback() const;
};
// Throws std::invalid_argument saying what is wrong.
ListenAddress ParseListenAddress(std::string_view text);

class GdbConnection;

class GdbListener {
 public:
  explicit GdbListener(const ListenAddress& address);  // throws ConnectionError
  ~GdbListener();
  GdbListener(const GdbListener&) = delete;
  GdbListener& operator=(const GdbListener&) = delete;
  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // Waits for gdb; the listener closes once it has come.
  GdbConnection Accept();

 private:
  int fd_ = -1;
  std::string host_;
  uint16_t port_ = 0;
};

class GdbConnection {
 public:
  explicit GdbConnection(int fd) : fd_(fd) {}
  GdbConnection(GdbConnection&& other) noexcept;
  GdbConnection& operator=(GdbConnection&&) = delete;
  ~GdbConnection();

  // Sends a packet and waits for its acknowledgement (resending on "-").
  // False once gdb has gone.
  bool Send(std::string_view payload);
  struct Received {
    enum class Kind { kPacket, kInterrupt, kClosed } kind;
    std::string payload;
  };
  // The next packet (acknowledged) or interrupt; blocks.
  Received Receive();
  // Whether gdb has asked to interrupt (and takes the request), without
  // waiting.
  bool InterruptPending();
  bool open() const { return fd_ >= 0; }
  void Close();

 private:
  // Reads what has arrived; with wait, blocks until something does. False
  // once gdb has gone.
  bool Fill(bool wait);
  bool Write(std::string_view bytes);

  int fd_ = -1;
  PacketReader reader_;
  bool interrupted_ = false;
  std::optional<std::string> early_packet_;
};

}  // namespace board::debug
