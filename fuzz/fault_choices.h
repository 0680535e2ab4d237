// The service calls a fuzzer may make fail: every service each module called
// in a clean default run, and how often. A fault of a call that never comes
// tests nothing, so the choices come from what the images really call.
#pragma once

#include <string>
#include <vector>

namespace boardsim::fuzz {

struct FaultChoice {
  std::string image;
  std::string service;
  int calls = 0;         // in the clean run
  bool pointer = false;  // answers with a pointer: fails by answering null
};

// From a clean run of the default scenario on the images in image_dir.
std::vector<FaultChoice> CalledServices(const std::string& image_dir);

// The statuses a failed call answers with, by name.
const std::vector<std::string>& FaultStatuses();

}  // namespace boardsim::fuzz
