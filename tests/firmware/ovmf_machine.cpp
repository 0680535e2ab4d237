#include "ovmf_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace firmware::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQemu = "qemu-system-x86_64";
// The plain builds: the Secure Boot variants never start the shell.
const fs::path kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const fs::path kOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
// The 32-bit build comes only with Secure Boot, which starts the shell all
// the same; its variable store has no keys enrolled.
const fs::path kOvmf32Vars = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
// The shell waits five seconds before startup.nsh unless a key comes; this
// is the end of its prompt.
constexpr std::string_view kStartupPrompt = "any other key to continue";
// Only a guard against a machine that hangs, so that the suite ends.
constexpr auto kHangGuard = std::chrono::seconds(120);

std::optional<fs::path> FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    fs::path candidate = fs::path(dirs.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// QEMU connects to these as a client, so they exist before it starts and
// nothing races its start-up.
Fd Listen(const fs::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    throw std::runtime_error("cannot listen on " + path.string());
  }
  return fd;
}

// A socket QEMU connects to once; the connection then carries QMP until
// QEMU exits.
class Channel {
 public:
  explicit Channel(const fs::path& path) : listener_(Listen(path)) {}
  // What to poll: the listener before QEMU connects, the stream afterwards,
  // nothing once the stream has ended.
  int PollFd() const { return listener_.get() >= 0 ? listener_.get() : stream_.get(); }
  bool Accept() {
    if (listener_.get() < 0) return false;
    stream_ = Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener_.Reset();
    return true;
  }
  int stream() const { return stream_.get(); }
  void End() { stream_.Reset(); }

 private:
  Fd listener_;
  Fd stream_;
};

Fd OpenFifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  return Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

// Reads what is there; false at the end of the stream or when nothing is.
bool ReadSome(int fd, std::string& into) {
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof(buffer));
  if (got <= 0) return false;
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put <= 0) return;
    text.remove_prefix(static_cast<size_t>(put));
  }
}

// QMP sends one JSON object a line; SHUTDOWN matters here, and how many
// commands have been answered.
void TakeQmpLines(std::string& pending, Ending& ending, int& answers) {
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    auto message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
    pending.erase(0, end + 1);
    if (message.is_object() && message.contains("return")) ++answers;
    if (!message.is_object() || message.value("event", "") != "SHUTDOWN") continue;
    std::string reason = message["data"].value("reason", "");
    if (reason == "guest-reset") ending = Ending::kReset;
    if (reason == "guest-shutdown") ending = Ending::kPowerOff;
  }
}

// Rejected memory accesses (the chipset's ACPI block is not there) and the
// memory core's trace of every dispatched access, unclaimed ports included.
constexpr std::string_view kStartBusLog =
    R"({"execute":"human-monitor-command",)"
    R"("arguments":{"command-line":"log guest_errors,trace:memory_region_ops_*"}})"
    "\n";

// The monitor's "info registers", asked on a stream that also carries
// events; gives up after a few seconds.
std::string Registers(int stream) {
  if (stream < 0) return "(no monitor)";
  WriteAll(stream,
           R"({"execute":"human-monitor-command","arguments":{"command-line":"info registers"}})"
           "\n");
  std::string pending;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    pollfd fd = {stream, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) continue;
    if (!ReadSome(stream, pending)) break;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      auto message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (message.is_object() && message.contains("return") && message["return"].is_string()) {
        std::string text = message["return"];
        if (text.find("RIP=") != std::string::npos) return text;
      }
    }
  }
  return "(no answer)";
}

}  // namespace

void PrintTo(Ending ending, std::ostream* out) {
  switch (ending) {
    case Ending::kPowerOff:
      *out << "power-off";
      break;
    case Ending::kReset:
      *out << "reset";
      break;
    case Ending::kNoShutdownEvent:
      *out << "no SHUTDOWN event";
      break;
  }
}

Firmware Ovmf64() {
  return {kOvmfCode, kOvmfVars, "q35", {}};
}

Firmware Ovmf64WithDrivers() {
  return {fs::path(OVMF_WITH_MODULES_DIR) / "OVMF_CODE_4M.drivers.fd", kOvmfVars, "q35", {}};
}

Firmware Ovmf64Smm(const std::string& layer) {
  // Without SMM enabled the SMM core stays away; its flash takes only
  // secure writes.
  return {fs::path(OVMF_WITH_MODULES_DIR) / ("OVMF_CODE_4M.secboot." + layer + ".fd"),
          kOvmfVars,
          "q35,smm=on",
          {"-global", "driver=cfi.pflash01,property=secure,value=on"}};
}

Firmware Ovmf32WithPeims() {
  // Without SMM this build hangs after PEI; its flash takes only secure writes.
  return {fs::path(OVMF_WITH_MODULES_DIR) / "OVMF32_CODE_4M.peims.fd",
          kOvmf32Vars,
          "q35,smm=on",
          {"-global", "driver=cfi.pflash01,property=secure,value=on"}};
}

std::optional<std::string> MissingFirmware(const Firmware& firmware) {
  for (const fs::path& file : {firmware.code, firmware.vars}) {
    if (!fs::exists(file)) return file.string() + " is missing";
  }
  return std::nullopt;
}

std::optional<std::string> MissingHostPieces() {
  if (!FindOnPath(kQemu)) return std::string(kQemu) + " is not installed";
  for (const fs::path& file : {kOvmfCode, kOvmfVars}) {
    if (!fs::exists(file)) return file.string() + " is missing (package ovmf)";
  }
  return std::nullopt;
}

OvmfMachine::OvmfMachine(const std::vector<fs::path>& images,
                         const std::vector<std::string>& devices)
    : OvmfMachine(Ovmf64(), images, devices, {}) {}

OvmfMachine::OvmfMachine(Firmware firmware, const std::vector<fs::path>& images,
                         const std::vector<std::string>& devices,
                         const std::vector<uint16_t>& test_ports)
    : firmware_(std::move(firmware)), devices_(devices), test_ports_(test_ports) {
  std::string pattern = (fs::temp_directory_path() / "ovmf-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  fs::create_directory(dir_ / "fat");
  for (const fs::path& image : images) fs::copy_file(image, dir_ / "fat" / image.filename());
  // A fresh store per machine; its boots share it, as a board's boots do.
  fs::copy_file(firmware_.vars, dir_ / "vars.fd");
  fs::permissions(dir_ / "vars.fd", fs::perms::owner_write, fs::perm_options::add);
}

OvmfMachine::~OvmfMachine() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void OvmfMachine::CaptureBusAfter(std::string marker) {
  bus_marker_ = std::move(marker);
}

void OvmfMachine::LeaveSuperIoPortsUnclaimed() {
  super_io_debug_ports_ = false;
}

void OvmfMachine::GiveUpAfterCapture(std::chrono::seconds limit) {
  capture_limit_ = limit;
}

fs::path OvmfMachine::TestPortFile(uint16_t port) const {
  return dir_ / fmt::format("port{:x}.bin", port);
}

std::vector<std::string> OvmfMachine::Arguments() const {
  const auto path = [this](const char* name) { return (dir_ / name).string(); };
  std::vector<std::string> args = {std::string(kQemu), "-machine", firmware_.machine,
                                   "-nodefaults",      "-net",     "none",
                                   "-display",         "none"};
  args.insert(args.end(), firmware_.extra_arguments.begin(), firmware_.extra_arguments.end());
  const auto option = [&args](const char* name, const std::string& value) {
    args.insert(args.end(), {name, value});
  };
  // A reset ends the process, so that each boot is one run to check.
  args.push_back("-no-reboot");
  option("-drive", "if=pflash,format=raw,readonly=on,file=" + firmware_.code.string());
  option("-drive", "if=pflash,format=raw,file=" + path("vars.fd"));
  // The machine's disk controller refuses a read-only drive; nothing writes to it.
  option("-drive", "file=fat:rw:" + path("fat") + ",format=raw,media=disk");
  option("-chardev", "pipe,id=serial,path=" + path("console"));
  option("-serial", "chardev:serial");
  option("-chardev", "socket,id=qmp,path=" + path("qmp.sock"));
  option("-mon", "chardev=qmp,mode=control");
  if (super_io_debug_ports_) {
    // The Super I/O index and data ports; a read of either answers 0xE9.
    option("-chardev", "file,id=port2e,path=" + path("port2e.bin"));
    option("-device", "isa-debugcon,iobase=0x2e,chardev=port2e");
    option("-chardev", "file,id=port2f,path=" + path("port2f.bin"));
    option("-device", "isa-debugcon,iobase=0x2f,chardev=port2f");
  }
  // Where QEMU's log goes once a capture turns it on; nothing before.
  if (!bus_marker_.empty()) option("-D", path("bus.log"));
  for (uint16_t port : test_ports_) {
    option("-chardev",
           fmt::format("file,id=port{0:x},path={1}", port, TestPortFile(port).string()));
    option("-device", fmt::format("isa-debugcon,iobase={0:#x},chardev=port{0:x}", port));
  }
  args.insert(args.end(), devices_.begin(), devices_.end());
  return args;
}

RunResult OvmfMachine::Boot(const std::vector<std::string>& commands) {
  {
    std::ofstream script(dir_ / "fat" / "startup.nsh", std::ios::binary);
    script << "fs0:\r\n";
    for (const std::string& command : commands) script << command << "\r\n";
    script << "reset -s\r\n";
  }
  for (const char* name :
       {"console.in", "console.out", "qmp.sock", "port2e.bin", "port2f.bin", "bus.log"}) {
    fs::remove(dir_ / name);
  }
  for (uint16_t port : test_ports_) fs::remove(TestPortFile(port));
  // The console runs through two FIFOs. A socket would take a few hundred
  // of the UART's one-byte writes before it reports full, and OVMF's serial
  // driver drops characters while the UART stays busy; a FIFO holds the
  // whole console. Both are opened for reading and writing so that neither
  // side's open waits for the other.
  Fd keys = OpenFifo(dir_ / "console.in");
  Fd console = OpenFifo(dir_ / "console.out");
  Channel qmp(dir_ / "qmp.sock");

  const auto path = [this](const char* name) { return (dir_ / name).string(); };
  std::vector<std::string> args = Arguments();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = path("qemu.log");
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + std::string(kQemu));

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  std::string qmp_pending;
  bool key_sent = false;
  bool capturing = false;
  bool capture_key_sent = false;
  int answers = 0;  // the handshake's, then the capture's
  // QMP until QEMU closes it by exiting, and the console as it comes.
  while (std::chrono::steady_clock::now() < deadline && qmp.PollFd() >= 0) {
    pollfd fds[2] = {{qmp.PollFd(), POLLIN, 0}, {console.get(), POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      if (pid < 0) break;
      continue;
    }
    if (fds[0].revents) {
      if (qmp.Accept()) {
        // Events flow only after the capabilities handshake.
        WriteAll(qmp.stream(), "{\"execute\":\"qmp_capabilities\"}\n");
      } else if (!ReadSome(qmp.stream(), qmp_pending)) {
        qmp.End();
      } else {
        TakeQmpLines(qmp_pending, result.ending, answers);
      }
    }
    if (fds[1].revents && ReadSome(console.get(), result.serial) && !key_sent &&
        result.serial.find(kStartupPrompt) != std::string::npos) {
      WriteAll(keys.get(), "\r");
      key_sent = true;
    }
    if (key_sent && !capturing && !bus_marker_.empty() && qmp.stream() >= 0 &&
        result.serial.find(bus_marker_) != std::string::npos) {
      WriteAll(qmp.stream(), kStartBusLog);
      capturing = true;
      if (capture_limit_) deadline = std::chrono::steady_clock::now() + *capture_limit_;
    }
    // The key only once the log is on.
    if (capturing && !capture_key_sent && answers >= 2) {
      WriteAll(keys.get(), "\r");
      capture_key_sent = true;
    }
  }
  if (pid > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.registers_at_deadline = Registers(qmp.stream());
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
  }
  while (ReadSome(console.get(), result.serial)) {
  }
  result.index_port = ReadBytes(path("port2e.bin"));
  result.data_port = ReadBytes(path("port2f.bin"));
  for (uint16_t port : test_ports_) result.test_ports[port] = ReadBytes(TestPortFile(port));
  result.qemu_log = ReadText(log);
  if (!bus_marker_.empty()) result.bus_log = ReadText(path("bus.log"));
  return result;
}

}  // namespace firmware::testing
