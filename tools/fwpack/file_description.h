// What `fwpack check` says about a file: a stand-alone firmware file's
// name, type, size, alignment, image and dependency expression, or what the
// file is instead when it is not one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fwpack {

// "PEIM", "driver", "volume image", ... or "type 0x.." for the rest.
std::string FileTypeName(uint8_t type);

// Throws FormatError saying what the file is when it is plainly no firmware
// file but something people take for one: a PE image or a flash image.
void RefuseWhatIsNoFirmwareFile(std::span<const uint8_t> bytes);

// One line about a stand-alone file; throws FormatError when it is not one
// a dispatcher can use, saying what it is when fwpack can tell (a PE image,
// a flash image).
std::string DescribeStandAloneFile(std::span<const uint8_t> bytes);

}  // namespace fwpack
