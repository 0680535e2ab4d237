/*
 * Opens the TCP socket gdb connects to and exchanges acknowledged packets over it. GdbListener
 * binds in its constructor, and Accept trades the listening socket for a GdbConnection. Inside the
 * connection Fill feeds received bytes to reader_, and Send, Receive and InterruptPending take
 * items from it. As all three read one stream, what Send meets while waiting for its
 * acknowledgement is kept in interrupted_ and early_packet_ for a later call.
 */
#include "host/debug/gdb_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace board::debug {

bool ListenAddress::loopback() const {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

ListenAddress ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port_text = text;
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (address.host == "localhost") address.host = "127.0.0.1";
    in_addr parsed{};
    if (inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) {
      throw std::invalid_argument(
          fmt::format("'{}' is not an IPv4 address (names are not looked up)", address.host));
    }
  }
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" is caught only by comparing
  // the end. A number too large for unsigned comes back as an error.
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    throw std::invalid_argument(fmt::format("'{}' is not a port number (0-65535)", port_text));
  }
  address.port = static_cast<uint16_t>(port);
  return address;
}

GdbListener::GdbListener(const ListenAddress& address) : host_(address.host) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ConnectionError(fmt::format("socket: {}", std::strerror(errno)));
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(address.port);
  inet_pton(AF_INET, address.host.c_str(), &socket_address.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0 ||
      listen(fd_, 1) != 0) {
    // errno is saved first because close may change it. The socket is closed by hand, as the
    // destructor does not run when a constructor throws.
    int error = errno;
    close(fd_);
    fd_ = -1;
    throw ConnectionError(fmt::format("cannot listen on {}:{}: {}", address.host, address.port,
                                      std::strerror(error)));
  }
  socklen_t length = sizeof socket_address;
  // With port 0 the kernel picks a port at bind, and only this call tells which.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&socket_address), &length);
  port_ = ntohs(socket_address.sin_port);
}

GdbListener::~GdbListener() {
  if (fd_ >= 0) close(fd_);
}

GdbConnection GdbListener::Accept() {
  int fd;
  do {
    fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw ConnectionError(fmt::format("accept: {}", std::strerror(errno)));
  // From here on nobody else can connect, and a second Accept throws ConnectionError.
  close(std::exchange(fd_, -1));
  int on = 1;
  // Packets are small and answered one by one: waiting to fill segments
  // only slows every step.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return GdbConnection(fd);
}

// Taking the descriptor out of the other object keeps its destructor from closing the socket.
// Unread bytes and pending items move along, so nothing received is lost.
GdbConnection::GdbConnection(GdbConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      reader_(std::move(other.reader_)),
      interrupted_(other.interrupted_),
      early_packet_(std::move(other.early_packet_)) {}

GdbConnection::~GdbConnection() {
  Close();
}

void GdbConnection::Close() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

bool GdbConnection::Write(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a vanished peer into an error return instead of a SIGPIPE that would end the process.
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      Close();
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return fd_ >= 0;
}

bool GdbConnection::Fill(bool wait) {
  if (fd_ < 0) return false;
  pollfd readable{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&readable, 1, wait ? -1 : 0);
  } while (ready < 0 && errno == EINTR);
  // A ready count of 0 comes only without wait, and means that nothing has arrived but the
  // connection stands.
  if (ready <= 0) return ready == 0;
  char bytes[4096];
  ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
  // recv returns 0 when gdb has closed its end.
  if (got <= 0) {
    Close();
    return false;
  }
  reader_.Feed(std::string_view(bytes, static_cast<size_t>(got)));
  return true;
}

bool GdbConnection::Send(std::string_view payload) {
  std::string framed = FramePacket(payload);
  // The same frame goes out at most ten times, once for each "-"; after that the connection is
  // closed.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!Write(framed)) return false;
    while (true) {
      std::optional<Incoming> item = reader_.Next();
      if (!item) {
        if (!Fill(true)) return false;
        continue;
      }
      if (item->kind == Incoming::Kind::kAck) return true;
      if (item->kind == Incoming::Kind::kNak) break;
      if (item->kind == Incoming::Kind::kInterrupt) interrupted_ = true;
      // A packet before the acknowledgement: gdb has moved on without it;
      // the packet is the next one received.
      if (item->kind == Incoming::Kind::kPacket) {
        // The packet is acknowledged right here, so Receive hands it out later without sending a
        // second "+".
        early_packet_ = std::move(item->payload);
        return Write("+");
      }
    }
  }
  Close();
  return false;
}

GdbConnection::Received GdbConnection::Receive() {
  // What Send set aside goes first, the interrupt before the packet, because it arrived ahead of
  // whatever reader_ still holds.
  if (std::exchange(interrupted_, false)) return {Received::Kind::kInterrupt, {}};
  if (early_packet_) {
    return {Received::Kind::kPacket, *std::exchange(early_packet_, std::nullopt)};
  }
  while (true) {
    std::optional<Incoming> item = reader_.Next();
    if (!item) {
      if (!Fill(true)) return {Received::Kind::kClosed, {}};
      continue;
    }
    switch (item->kind) {
      case Incoming::Kind::kPacket:
        if (!Write("+")) return {Received::Kind::kClosed, {}};
        return {Received::Kind::kPacket, std::move(item->payload)};
      case Incoming::Kind::kBadPacket:
        // The "-" asks gdb to send the packet again, and the loop waits for the new copy.
        if (!Write("-")) return {Received::Kind::kClosed, {}};
        break;
      case Incoming::Kind::kInterrupt:
        return {Received::Kind::kInterrupt, {}};
      default:
        break;  // stray acknowledgements
    }
  }
}

bool GdbConnection::InterruptPending() {
  if (Fill(false)) {
    // While the guest runs gdb sends nothing else; anything else is dropped.
    while (std::optional<Incoming> item = reader_.Next()) {
      if (item->kind == Incoming::Kind::kInterrupt) interrupted_ = true;
    }
  }
  // Reading the flag also clears it, so one request is reported once, including one noted earlier
  // by Send.
  return std::exchange(interrupted_, false);
}

}  // namespace board::debug
