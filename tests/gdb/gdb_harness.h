// Runs boardsim with its gdb stub and Debian's gdb in batch mode against it,
// as a user does in two shells.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace boardsim::testing {

struct DebugRun {
  int boardsim_status = -1;
  std::string boardsim_out;
  std::string boardsim_err;
  std::string gdb_out;  // gdb's standard output and error together
};

// Starts `boardsim ARGUMENTS --gdb 127.0.0.1:0 --gdb-script DIR/g.gdb`,
// waits until it listens (the port it reports), runs `gdb -batch -x
// DIR/g.gdb -ex 'target remote ...'` with the commands, and waits for both.
DebugRun RunWithGdb(const std::string& arguments, const std::vector<std::string>& gdb_commands,
                    const std::filesystem::path& dir);

// boardsim serving gdb, and a plain socket to it that speaks the protocol
// by hand: for what gdb in batch mode cannot do (an interrupt while the
// guest runs) or does not show (the replies themselves).
class RawGdbClient {
 public:
  RawGdbClient(const std::string& arguments, const std::filesystem::path& dir);
  ~RawGdbClient();
  bool connected() const { return fd_ >= 0; }
  // Sends bytes as they are (a framed packet, an interrupt byte).
  void SendRaw(const std::string& bytes);
  // Sends a packet and returns the payload of the reply (acknowledged).
  std::string Ask(const std::string& payload);
  // The next packet's payload; empty when none comes in time.
  std::string NextReply();
  // Closes the connection and waits for boardsim; its exit status.
  int Finish();

 private:
  int fd_ = -1;
  int boardsim_ = -1;
  std::string pending_;
};

// boardsim alone, for a run to compare with.
int RunBoardsim(const std::string& arguments, const std::filesystem::path& dir);

std::string Slurp(const std::filesystem::path& path);
std::filesystem::path ScratchDir();

}  // namespace boardsim::testing
