/*
 * Starts boardsim and gdb as shell commands, with output sent to files in a scratch directory, and
 * turns what they print and return into values a test can check. Both debugging paths ask for port
 * 0, poll boardsim's error file until the chosen port shows up, and only then connect, either with
 * gdb in batch mode or with a raw socket. Child processes and replies are awaited against a
 * deadline, so a hang comes back as -1 or an empty string.
 */
#include "gdb_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace boardsim::testing {
namespace {

using namespace std::chrono_literals;

// Far above what a run takes (well under a second each): a hang fails the
// test instead of holding the suite.
constexpr auto kPatience = 60s;

// Single quotes keep sh from expanding $pc or * in a gdb command. A quote inside the word closes
// the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

pid_t Spawn(const std::string& command) {
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from running the test process's exit
    // handlers and flushing its copied buffers.
    _exit(127);
  }
  return child;
}

// The exit status, or -1 (and the process killed) when it takes too long.
int Wait(pid_t child) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  int raw = 0;
  while (waitpid(child, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal has no exit status, so it gives -1 as well.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The port boardsim listens on, from the line it prints once it does.
std::optional<std::string> WaitForPort(const std::filesystem::path& err_file, pid_t boardsim) {
  static const std::regex kListening(R"(gdb: listening on 127\.0\.0\.1:(\d+))");
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch found;
    std::string err = Slurp(err_file);
    if (std::regex_search(err, found, kListening)) return found[1].str();
    int raw;
    // A process that has ended will never listen, so give up now instead of polling until the
    // deadline.
    if (waitpid(boardsim, &raw, WNOHANG) != 0) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace

// A file that cannot be opened reads as empty; WaitForPort can thus poll before the shell has
// created it.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Call this only inside a running test, whose name goes into the path. A second call in the same
// test wipes the first one's files.
std::filesystem::path ScratchDir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("boardsim-gdb-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

int RunBoardsim(const std::string& arguments, const std::filesystem::path& dir) {
  return Wait(Spawn(std::string(BOARDSIM) + " " + arguments + " >" + (dir / "plain.out").string() +
                    " 2>" + (dir / "plain.err").string()));
}

DebugRun RunWithGdb(const std::string& arguments, const std::vector<std::string>& gdb_commands,
                    const std::filesystem::path& dir) {
  DebugRun run;
  auto script = dir / "g.gdb", out = dir / "boardsim.out", err = dir / "boardsim.err";
  pid_t boardsim =
      Spawn(std::string(BOARDSIM) + " " + arguments + " --gdb 127.0.0.1:0" + " --gdb-script " +
            script.string() + " >" + out.string() + " 2>" + err.string());
  std::optional<std::string> port = WaitForPort(err, boardsim);
  if (port) {
    // gdb handles -x and -ex in the order given: the script first, then the connection, then the
    // test's commands.
    std::string gdb = "gdb -nx -batch -x " + script.string() + " -ex " +
                      Quoted("target remote 127.0.0.1:" + *port);
    for (const std::string& command : gdb_commands) gdb += " -ex " + Quoted(command);
    gdb += " >" + (dir / "gdb.out").string() + " 2>&1 </dev/null";
    Wait(Spawn(gdb));
    run.gdb_out = Slurp(dir / "gdb.out");
  }
  // Without a port gdb never runs and gdb_out stays empty, but boardsim's own output is still
  // collected to show why.
  run.boardsim_status = Wait(boardsim);
  run.boardsim_out = Slurp(out);
  run.boardsim_err = Slurp(err);
  return run;
}

RawGdbClient::RawGdbClient(const std::string& arguments, const std::filesystem::path& dir) {
  auto err = dir / "boardsim.err";
  boardsim_ = Spawn(std::string(BOARDSIM) + " " + arguments + " --gdb 127.0.0.1:0 --quiet 2>" +
                    err.string());
  std::optional<std::string> port = WaitForPort(err, boardsim_);
  if (!port) return;
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(*port)));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawGdbClient::~RawGdbClient() {
  Finish();
}

void RawGdbClient::SendRaw(const std::string& bytes) {
  // MSG_NOSIGNAL makes a send to a closed connection fail instead of killing the test with
  // SIGPIPE.
  if (fd_ >= 0) send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RawGdbClient::NextReply() {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    size_t start = pending_.find('$');
    size_t end = start == std::string::npos ? start : pending_.find('#', start);
    // A packet is complete once two checksum digits follow the '#'. With "+$T05#b9" pending, start
    // is 1 and end is 5, so 8 bytes suffice: the payload is "T05" and the leading acknowledgement
    // goes with the erased bytes.
    if (end != std::string::npos && pending_.size() >= end + 3) {
      std::string payload = pending_.substr(start + 1, end - start - 1);
      pending_.erase(0, end + 3);
      SendRaw("+");
      return payload;
    }
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char bytes[4096];
    ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
    if (got <= 0) break;
    pending_.append(bytes, static_cast<size_t>(got));
  }
  return "";
}

std::string RawGdbClient::Ask(const std::string& payload) {
  // The checksum is the byte sum modulo 256 in two hex digits: "c" is sent as "$c#63".
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
  SendRaw("$" + payload + "#" + checksum);
  return NextReply();
}

// Closes the socket before waiting, so boardsim sees the debugger leave. Both members are reset,
// which makes the destructor's later call harmless; a repeated call returns -1.
int RawGdbClient::Finish() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int status = boardsim_ > 0 ? Wait(boardsim_) : -1;
  boardsim_ = -1;
  return status;
}

}  // namespace boardsim::testing
