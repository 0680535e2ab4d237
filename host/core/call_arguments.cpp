#include "host/core/call_arguments.h"

#include <exception>
#include <string>
#include <string_view>

#include "host/core/guest_data.h"
#include "host/core/guid_names.h"
#include "host/core/status_names.h"

namespace board::core {
namespace {

// Puts one '?' for each UTF-16 unit outside ASCII, so a character stored as a surrogate pair gives
// two.
std::string Narrow(const std::u16string& wide) {
  std::string text;
  for (char16_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

class Decoder {
 public:
  Decoder(cpu::ServiceCall& call, trace::Event& event)
      : call_(call), processor_(call.processor()), event_(event) {}

  void Name(std::string key, int argument) {
    uint64_t address = call_.Arg(argument);
    if (Readable(address)) Text(std::move(key), Narrow(ReadName(processor_, address)));
  }
  void GuidAt(uint64_t address) {
    if (Readable(address)) Text("guid", GuidName(ReadGuid(processor_, address)));
  }
  void Guid(int argument) { GuidAt(call_.Arg(argument)); }
  // A PPI descriptor list: flags, then the GUID's address.
  void DescriptorGuid(int argument) {
    uint64_t list = call_.Arg(argument);
    if (Readable(list)) GuidAt(processor_.ReadPointer(list + processor_.pointer_size()));
  }
  void Number(std::string key, int argument) { Value(std::move(key), call_.Arg(argument)); }
  // What the callee wrote back through a pointer argument, when it could.
  void Written(std::string key, int argument, int bytes) {
    uint64_t address = call_.Arg(argument);
    if (!Readable(address)) return;
    Value(std::move(key),
          bytes == 4 ? processor_.ReadU32(address) : processor_.ReadPointer(address));
  }
  bool Succeeded() const { return event_.status && !IsError(processor_.arch(), *event_.status); }
  bool InPei() const { return processor_.arch() == cpu::Arch::kIa32; }

 private:
  bool Readable(uint64_t address) const { return address != 0 && processor_.IsMapped(address); }
  void Text(std::string key, std::string text) {
    event_.decoded.push_back({.key = std::move(key), .text = std::move(text)});
  }
  void Value(std::string key, uint64_t number) {
    event_.decoded.push_back({.key = std::move(key), .number = number});
  }

  cpu::ServiceCall& call_;
  cpu::Processor& processor_;
  trace::Event& event_;
};

// The index of the name argument is first, and the others follow it: in PEI, first is 1, so the
// GUID is argument 2, the attributes 3 and the size 4. The size is read even after a failure,
// because a call with too small a buffer reports the needed size there.
void DescribeVariableRead(Decoder& decode, int first) {
  decode.Name("variable", first);
  decode.Guid(first + 1);
  decode.Written("size", first + 3, 0);
  if (decode.Succeeded()) decode.Written("attributes", first + 2, 4);
}

void Describe(std::string_view service, Decoder& decode) {
  if (service == "GetVariable" || service == "PeiGetVariable") {
    // The PPIs pass their own pointer (or the PEI services) first.
    DescribeVariableRead(decode, decode.InPei() ? 1 : 0);
  } else if (service == "SetVariable") {
    decode.Name("variable", 0);
    decode.Guid(1);
    decode.Number("attributes", 2);
    decode.Number("size", 3);
  } else if (service == "InstallPpi" || service == "NotifyPpi") {
    decode.DescriptorGuid(1);
  } else if (service == "LocatePpi") {
    decode.Guid(1);
    decode.Number("instance", 2);
  } else if (service == "LocateProtocol" || service == "RegisterProtocolNotify") {
    decode.Guid(0);
  } else if (service == "InstallProtocolInterface" || service == "HandleProtocol" ||
             service == "LocateHandle") {
    decode.Guid(1);
  } else if (service == "CreateEvent") {
    decode.Number("type", 0);
    decode.Number("tpl", 1);
    if (decode.Succeeded()) decode.Written("event", 4, 0);
  } else if (service == "SignalEvent" || service == "CloseEvent") {
    decode.Number("event", 0);
  } else if (service == "RaiseTPL" || service == "RestoreTPL") {
    decode.Number("tpl", 0);
  }
}

// Services whose result is no status: the TPL services return the old TPL
// or nothing.
bool ReturnsStatus(std::string_view service) {
  return service != "RaiseTPL" && service != "RestoreTPL";
}

}  // namespace

void DescribeCall(cpu::ServiceCall& call, trace::Event& event) {
  // Room for the most a call is described by, so that none moves the others.
  constexpr size_t kMostDetails = 6;
  event.decoded.reserve(event.decoded.size() + kMostDetails);
  Decoder decode(call, event);
  try {
    Describe(call.name(), decode);
  } catch (const std::exception&) {
    // Arguments that point at nothing sensible stay undecoded; the call and
    // its status are still recorded.
  }
  if (event.status && ReturnsStatus(call.name())) {
    event.decoded.push_back({.key = "status_name", .text = StatusText(*event.status)});
  }
}

}  // namespace board::core
