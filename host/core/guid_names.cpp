/*
 * Turns a GUID into a readable name if a fixed table holds it and falls back to its registry text,
 * so a caller gets printable text either way.
 */
#include "host/core/guid_names.h"

#include <map>

namespace board::core {

std::string GuidName(const Guid& guid) {
  // Built on the first call and shared by later ones; C++ makes this initialisation thread-safe.
  // The keys are parsed at that moment, so a malformed literal would throw from the first call and
  // not fail the build. Each GUID may appear once: of two entries with equal keys the map would
  // keep one.
  static const std::map<Guid, std::string> kNames = {
      {Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"), "SetupVariable"},
      {Guid::Parse("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), "GlobalVariable"},
      {Guid::Parse("F2A128FF-257B-456E-9DE8-63E7C7DCDFAC"), "DxeSignalProtocol"},
      {Guid::Parse("39C00142-4BC5-41D7-8B62-A2F5592D8A91"), "OemHookPpi"},
      {Guid::Parse("395C33FE-287F-413E-A055-8088C0E1D43E"), "SmmRuntimeServicesTable"},
      {Guid::Parse("FD1FE103-40F1-459C-983E-110B695ED11A"), "BoardTablePpi"},
      {Guid::Parse("D71CF893-A8B5-49D3-A21B-31E2F5C4A747"), "PlatformTableServicePpi"},
      {Guid::Parse("2F707EBB-4A1A-11D4-9A38-0090273FC14D"), "PciRootBridgeIoProtocol"},
      {Guid::Parse("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"), "PciIoProtocol"},
      {Guid::Parse("1390954D-DA95-4227-9328-7282C217DAA8"), "SmmBaseProtocol"},
      {Guid::Parse("14FC52BE-01DC-426C-91AE-A23C3E220AE8"), "SmmSxDispatchProtocol"},
      {Guid::Parse("B709EFA0-47A6-4B41-B931-12ECE7A8EE56"), "SmmPowerButtonDispatchProtocol"},
      {Guid::Parse("5B1B31A1-9562-11D2-8E3F-00A0C969723B"), "LoadedImageProtocol"},
      {Guid::Parse("09576E91-6D3F-11D2-8E39-00A0C969723B"), "DevicePathProtocol"},
      {Guid::Parse("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"), "ReadOnlyVariable2Ppi"},
      {Guid::Parse("3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA"), "ReadOnlyVariablePpi"},
      {Guid::Parse("605EA650-C65C-42E1-BA80-91A52AB618C6"), "EndOfPeiSignalPpi"},
  };
  auto found = kNames.find(guid);
  return found != kNames.end() ? found->second : guid.ToString();
}

}  // namespace board::core
