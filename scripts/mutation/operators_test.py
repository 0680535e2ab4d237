"""The mutants each kind of fault makes of a few lines written as the
firmware writes them, and none where that kind of fault makes no sense."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from mutants import OPERATORS, mutants_of  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


def afters(source, operator, path="firmware/module/module.cpp"):
    """The replacement texts that `operator` makes of `source`."""
    return {m.after for m in mutants_of("module", Path(path), source) if m.operator == operator}


def function(*body, signature="VOID Handler(const EFI_PEI_SERVICES** PeiServices) {"):
    return "\n".join([signature, *body, "}"])


# (operator, source, the replacements expected, exactly)
CASES = [
    ("widen access", "  PortOut8(kSioIndexPort, 0x87);", {"  PortOut16(kSioIndexPort, 0x87);"}),
    ("widen access", "  return PortIn8(kSioDataPort);",
     {"  return static_cast<UINT8>(PortIn16(kSioDataPort));"}),
    ("widen access", "  MmioStore8(kPmRegisterBB, MmioLoad8(kPmRegisterBB) | kBit);", {
        "  *reinterpret_cast<volatile UINT16*>(static_cast<UINTN>(kPmRegisterBB)) = "
        "static_cast<UINT8>(MmioLoad8(kPmRegisterBB) | kBit);",
        "  MmioStore8(kPmRegisterBB, static_cast<UINT8>(*reinterpret_cast<volatile UINT16*>("
        "static_cast<UINTN>(kPmRegisterBB))) | kBit);"}),
    ("widen access", "  return MmioStore8(kPmRegisterWindow + Register, Value);", {
        "  *reinterpret_cast<volatile UINT16*>(static_cast<UINTN>(kPmRegisterWindow + Register)) = "
        "static_cast<UINT8>(Value); return Value;"}),
    ("widen access", "  *reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Address)) = Value;",
     {"  *reinterpret_cast<volatile UINT16*>(static_cast<UINTN>(Address)) = Value;"}),
    # A store whose value is used: C++20 deprecates the volatile form.
    ("widen access", "  UINT8 Old = MmioStore8(kRegister, kValue);", set()),
    # memset's own bytes, not a register.
    ("widen access", "  auto* Byte = static_cast<volatile UINT8*>(Buffer);", set()),
    ("widen access", "  SioWriteReg(kWatchdogMode, kWatchdogStop);", set()),
    ("narrow access", "  PortOut16(kGpe0StatusPort, kGpe0Event11);",
     {"  PortOut8(kGpe0StatusPort, static_cast<UINT8>(kGpe0Event11));"}),
    ("narrow access", "  PortOut16(kPm1Control,\n            static_cast<UINT16>(PortIn16(kPm1Control) | kOff));", {
        "  PortOut8(kPm1Control, static_cast<UINT8>(static_cast<UINT16>(PortIn16(kPm1Control) | kOff)));",
        "  PortOut16(kPm1Control,\n            static_cast<UINT16>(PortIn8(kPm1Control) | kOff));"}),
    ("narrow access", "  Io->Pci.Read(Io, EfiPciWidthUint32, Address, 1, &Value);",
     {"  Io->Pci.Read(Io, EfiPciWidthUint16, Address, 1, &Value);"}),
    ("toggle for clear", "  MmioStore8(kReg, MmioLoad8(kReg) & static_cast<UINT8>(~kBit));",
     {"  MmioStore8(kReg, MmioLoad8(kReg) ^ kBit);"}),
    ("toggle for clear", "  MmioStore8(kReg, MmioLoad8(kReg) & 0xF0);",
     {"  MmioStore8(kReg, MmioLoad8(kReg) ^ 0x0F);"}),
    ("toggle for clear", "  PortOut16(kPort, PortIn16(kPort) & kKeep);",
     {"  PortOut16(kPort, PortIn16(kPort) ^ static_cast<UINT16>(~kKeep));"}),
    ("toggle for clear", "  Entry.Value = static_cast<UINT8>((Entry.Value & ~0x03U) | (Value & 0x03U));",
     {"  Entry.Value = static_cast<UINT8>((Entry.Value ^ 0x03U) | (Value & 0x03U));"}),
    ("toggle for clear", "  Table->Flags &= ~kFlag;", {"  Table->Flags ^= kFlag;"}),
    ("toggle for clear", "  PortOut8(kSioDataPort, static_cast<UINT8>((Value & Keep) | Set));",
     {"  PortOut8(kSioDataPort, static_cast<UINT8>((Value ^ static_cast<UINT8>(~Keep)) | Set));"}),
    # A test of a bit is no clear.
    ("toggle for clear", "  if ((Marker & kMarkerBit) == 0) return;", set()),
    ("= for |=", "  Main->OptionFlags |= kAlways;", {"  Main->OptionFlags = kAlways;"}),
    ("= for |=", "  if (b[7] == 0) Display |= kExtra;", {"  if (b[7] == 0) Display = kExtra;"}),
    ("|= for =", "  Main->OptionByte8 = b[8];", {"  Main->OptionByte8 |= b[8];"}),
    ("|= for =", "    if (Settings[0] != 0) Settings[0] = kRewritten;  // byte 1",
     {"    if (Settings[0] != 0) Settings[0] |= kRewritten;  // byte 1"}),
    ("|= for =", "  Main->Count = static_cast<UINT8>(b[13] + 1);",
     {"  Main->Count |= static_cast<UINT8>(b[13] + 1);"}),
    # Declarations, plain variables, addresses and results of calls.
    ("|= for =", "  UINT8* Settings = Table->Entries[i].Settings;", set()),
    ("|= for =", "  gSystemTable = SystemTable;", set()),
    ("|= for =", "  Descriptor->Guid = &BoardTablePpiGuid;", set()),
    ("|= for =", "  Record->Status = Variable->GetVariable(Variable, Name);", set()),
]


class SingleStatementCases(unittest.TestCase):
    def test_each_operator_makes_exactly_the_expected_mutants(self):
        for operator, source, expected in CASES:
            with self.subTest(operator=operator, source=source):
                self.assertEqual(afters(source, operator), expected)

    def test_no_bit_store_mutants_in_the_compile_time_table_data(self):
        source = "  Table.Body[16 - 16] = 0x02;\n  Table.Flags |= 0x01;"
        for operator in ("|= for =", "= for |=", "toggle for clear"):
            with self.subTest(operator=operator):
                self.assertEqual(afters(source, operator, "firmware/m/tables/data.h"), set())


THERMAL_READ = function(
    "  if (!NewHandleInstalled(gRegistration)) return;",
    "",
    "  UINT8 Setup[kSetupConfigSize];",
    "  UINTN SetupSize = sizeof(Setup);",
    "  EFI_STATUS Status = gRuntimeServices->GetVariable(kSetupVariableName, &SetupVariableGuid, nullptr,",
    "                                                    &SetupSize, Setup);",
    signature="VOID ApplyLimit(EFI_EVENT Event, VOID* Context) {")
HOOK_READ = function(
    "  const OEM_CLOCK_CONTEXT* Context = ClockContextOf(Argument);",
    "  SetupRecord Setup;",
    "  ReadSetup(*Context->PeiServicesCell, &Setup);",
    signature="EFI_STATUS ApplyClockChoice(VOID* Argument) {")
GROWING_READ = function(
    "  if (*Data == nullptr) *DataSize = 0;",
    "  EFI_STATUS Status =",
    "      gRuntimeServices->GetVariable(VariableName, VendorGuid, Attributes, DataSize, *Data);",
    "  return gRuntimeServices->GetVariable(VariableName, VendorGuid, Attributes, DataSize, *Data);",
    signature="EFI_STATUS ReadVariableGrow(const CHAR16* VariableName, const EFI_GUID* VendorGuid,\n"
              "                            UINT32* Attributes, UINTN* DataSize, VOID** Data) {")


class CachedSetup(unittest.TestCase):
    def test_the_buffer_its_size_and_the_read_become_static(self):
        self.assertEqual(afters(THERMAL_READ, "cached Setup"), {"\n".join([
            "  static UINT8 Setup[kSetupConfigSize];",
            "  static UINTN SetupSize = sizeof(Setup);",
            "  static EFI_STATUS Status = gRuntimeServices->GetVariable(kSetupVariableName, "
            "&SetupVariableGuid, nullptr,",
            "                                                    &SetupSize, Setup);"])})

    def test_a_bare_read_runs_once_and_a_pointer_it_reads_through_stays_local(self):
        self.assertEqual(afters(HOOK_READ, "cached Setup"), {"\n".join([
            "  static SetupRecord Setup;",
            "  static const bool SetupReadOnce = (ReadSetup(*Context->PeiServicesCell, &Setup), true);",
            "  (void)SetupReadOnce;"])})

    def test_a_read_without_a_buffer_of_its_own_or_a_returned_read_is_left(self):
        self.assertEqual(afters(GROWING_READ, "cached Setup"), set())


class OutputPointers(unittest.TestCase):
    def test_attributes_made_null_and_sizes_sent_to_a_fresh_copy(self):
        source = function(
            "  EFI_STATUS Status =",
            "      ReadVariableGrow(kSetupVariableName, &SetupVariableGuid, &Attributes, &SetupSize, &Setup);",
            "  gRuntimeServices->SetVariable(kSetupVariableName, &SetupVariableGuid, Attributes, SetupSize,",
            "                                Setup);")
        self.assertEqual(afters(source, "null attributes"), {
            "  EFI_STATUS Status =\n      ReadVariableGrow(kSetupVariableName, &SetupVariableGuid, "
            "nullptr, &SetupSize, &Setup);"})
        self.assertEqual(afters(source, "dummy size"), {
            "  auto FreshSize = SetupSize;\n  EFI_STATUS Status =\n      ReadVariableGrow("
            "kSetupVariableName, &SetupVariableGuid, &Attributes, &FreshSize, &Setup);"})

    def test_pointer_parameters_passed_on_count_as_outputs(self):
        made = afters(GROWING_READ, "dummy size")
        self.assertIn("  auto FreshSize = *DataSize;\n  return gRuntimeServices->GetVariable("
                      "VariableName, VendorGuid, Attributes, &FreshSize, *Data);", made)
        self.assertEqual(len(made), 2)
        self.assertEqual(len(afters(GROWING_READ, "null attributes")), 2)


class FirstArguments(unittest.TestCase):
    def test_a_ppi_this_becomes_null_or_the_services_pointer(self):
        source = function("  Variable->GetVariable(Variable, kName, &Guid, nullptr, &Size, Buffer);")
        self.assertEqual(afters(source, "first argument"), {
            "  Variable->GetVariable(nullptr, kName, &Guid, nullptr, &Size, Buffer);",
            "  Variable->GetVariable((decltype(Variable))(PeiServices), kName, &Guid, nullptr, &Size, "
            "Buffer);"})

    def test_the_services_pointer_becomes_null_or_the_table_itself(self):
        source = function("  (*PeiServices)->InstallPpi(PeiServices, &kDescriptor);")
        self.assertEqual(afters(source, "first argument"), {
            "  (*PeiServices)->InstallPpi(nullptr, &kDescriptor);",
            "  (*PeiServices)->InstallPpi((decltype(PeiServices))(*PeiServices), &kDescriptor);"})

    def test_a_member_taking_the_services_pointer_is_handed_its_own_ppi(self):
        source = function("  Variable->PeiGetVariable(const_cast<EFI_PEI_SERVICES**>(PeiServices), kName);")
        self.assertIn("  Variable->PeiGetVariable((EFI_PEI_SERVICES**)(Variable), kName);",
                      afters(source, "first argument"))

    def test_another_interface_only_once_it_is_declared(self):
        source = function(
            "  EFI_SMM_SX_DISPATCH_PROTOCOL* SxDispatch;",
            "  SxDispatch->Register(SxDispatch, OnS3Entry, &SxContext, &Handle);",
            "  EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* PowerButtonDispatch;",
            "  PowerButtonDispatch->Register(PowerButtonDispatch, OnPowerButton, &Context, &Handle);",
            signature="EFI_STATUS RegisterHandlers() {")
        self.assertEqual(afters(source, "first argument"), {
            "  SxDispatch->Register(nullptr, OnS3Entry, &SxContext, &Handle);",
            "  PowerButtonDispatch->Register(nullptr, OnPowerButton, &Context, &Handle);",
            "  PowerButtonDispatch->Register((decltype(PowerButtonDispatch))(SxDispatch), OnPowerButton, "
            "&Context, &Handle);"})

    def test_a_table_call_has_no_this(self):
        source = function("  gBootServices->LocateProtocol(&Guid, nullptr, &Interface);")
        self.assertEqual(afters(source, "first argument"), set())


class HalfPath(unittest.TestCase):
    def test_a_join_becomes_either_half_as_it_is_or_copied(self):
        source = "  EFI_DEVICE_PATH_PROTOCOL* FullPath = DevPathJoin(DevicePath, Image->FilePath);"
        prefix = "  EFI_DEVICE_PATH_PROTOCOL* FullPath = "
        self.assertEqual(afters(source, "half path"), {
            prefix + "DevicePath;", prefix + "DevPathClone(DevicePath);",
            prefix + "Image->FilePath;", prefix + "DevPathClone(Image->FilePath);"})

    def test_the_declaration_of_the_join_is_no_call(self):
        source = ("EFI_DEVICE_PATH_PROTOCOL* DevPathJoin(const EFI_DEVICE_PATH_PROTOCOL* First,\n"
                  "                                      const EFI_DEVICE_PATH_PROTOCOL* Second);")
        self.assertEqual(afters(source, "half path", "firmware/m/m.h"), set())


class WholeFirmware(unittest.TestCase):
    def test_every_mutant_applies_to_its_file_and_changes_it(self):
        for path in sorted((ROOT / "firmware").rglob("*")):
            if path.suffix not in (".cpp", ".h") or "uefi" in path.parts:
                continue
            text = path.read_text()
            for mutant in mutants_of(path.parent.name, path.relative_to(ROOT), text):
                with self.subTest(mutant=mutant.one_line()):
                    self.assertIn(mutant.operator, OPERATORS)
                    self.assertTrue(mutant.apply(text) != text, "the mutant changes nothing")


if __name__ == "__main__":
    unittest.main()
