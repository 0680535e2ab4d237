// Writes the boot target's seeds: one per scenario file named (examples/),
// by its name, and one per value a sweep tries first for each "Setup" field
// the modules read (0, 1 and 0xff), as sweep-<offset>-<value>.
//   fuzz_seeds OUT_DIR SCENARIO.json...
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "fuzz/fault_choices.h"
#include "fuzz/scenario_bytes.h"
#include "host/board/setup_record.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fuzz_seeds OUT_DIR SCENARIO.json...\n";
    return 2;
  }
  boardsim::ExitWith([&] {
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    auto faults = boardsim::fuzz::CalledServices(boardsim::DefaultImageDir());
    for (int i = 2; i < argc; ++i) {
      std::filesystem::path file = argv[i];
      Write(out / file.stem(),
            boardsim::fuzz::EncodeScenario(boardsim::LoadScenario(file), faults));
    }
    for (const board::SetupField& field : board::SetupFields()) {
      for (uint8_t value : {0x00, 0x01, 0xFF}) {
        std::pair<uint16_t, uint8_t> change{static_cast<uint16_t>(field.offset), value};
        Write(out / fmt::format("sweep-{}-{:#04x}", field.offset, value),
              boardsim::fuzz::EncodeSetupChanges(std::span(&change, 1)));
      }
    }
    return 0;
  });
}
