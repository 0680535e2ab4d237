// TableServicePei: plays the platform-table service inside real firmware,
// as the virtual board plays it: it walks the table list that BoardTablePei
// publishes, keeps a working copy of every table in PEI pool, and installs
// the service PPI, whose notification lets BoardTablePei patch the copies.
// At the end of PEI it writes every working copy, header first, to a test
// port. Its view of the interface is its own, written from the contract,
// so that a misreading on either side shows.

#include "common/board_guids.h"
#include "common/port_io.h"
#include "common/uefi/pei_services.h"

namespace {

// Where the copies go, one byte after another.
constexpr UINT16 kTableDumpPort = 0x4E0;

// The published record: the table list at byte 8.
constexpr UINTN kTableListMember = 8;
// A table header: signature, size (header included), variant mask, attributes.
constexpr UINTN kTableSizeField = 4;
constexpr UINTN kLongestList = 64;

// The service's interface as this side builds it: the working main table
// at byte 4 and FindTable at 0x13C, as the contract fixes them; bytes 8 and
// 12 are this service's own, the list of copies and how many there are.
constexpr UINTN kInterfaceSize = 0x140;
constexpr UINTN kWorkingMainTableMember = 4;
constexpr UINTN kCopiesMember = 8;
constexpr UINTN kCopyCountMember = 12;
constexpr UINTN kFindTableMember = 0x13C;

UINT32 Load32(const VOID* Base, UINTN Offset) {
  const UINT8* Bytes = static_cast<const UINT8*>(Base) + Offset;
  return UINT32{Bytes[0]} | UINT32{Bytes[1]} << 8 | UINT32{Bytes[2]} << 16 | UINT32{Bytes[3]} << 24;
}

VOID Store32(VOID* Base, UINTN Offset, UINT32 Value) {
  UINT8* Bytes = static_cast<UINT8*>(Base) + Offset;
  for (UINTN i = 0; i < 4; ++i) Bytes[i] = static_cast<UINT8>(Value >> (8 * i));
}

UINT8* const* CopiesOf(const VOID* Interface) {
  return reinterpret_cast<UINT8* const*>(Load32(Interface, kCopiesMember));
}

}  // namespace

extern "C" {

// FindTable(This, Signature): the first copy in list order with that
// signature, so of two tables that share one, the variant listed first.
VOID* FindTable(VOID* This, UINT32 Signature) {
  UINT8* const* Copies = CopiesOf(This);
  UINT32 Count = Load32(This, kCopyCountMember);
  for (UINT32 i = 0; i < Count; ++i) {
    if (Load32(Copies[i], 0) == Signature) return Copies[i];
  }
  return nullptr;
}

EFI_STATUS DumpWorkingCopies(EFI_PEI_SERVICES** PeiServices,
                             EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/, VOID* /*Ppi*/) {
  auto** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);
  VOID* Interface = nullptr;
  EFI_STATUS Status =
      (*Services)->LocatePpi(Services, &PlatformTableServicePpiGuid, 0, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  UINT8* const* Copies = CopiesOf(Interface);
  UINT32 Count = Load32(Interface, kCopyCountMember);
  for (UINT32 i = 0; i < Count; ++i) {
    UINT32 Size = Load32(Copies[i], kTableSizeField);
    for (UINT32 Byte = 0; Byte < Size; ++Byte) PortOut8(kTableDumpPort, Copies[i][Byte]);
  }
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiEndOfPeiSignalPpiGuid, DumpWorkingCopies};

EFI_STATUS TableServicePeiEntry(const VOID* /*FileHandle*/, const EFI_PEI_SERVICES** PeiServices) {
  VOID* Published = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &BoardTablePpiGuid, 0, nullptr, &Published);
  if (EFI_ERROR(Status)) return Status;
  const auto* List = reinterpret_cast<const UINT8* const*>(Load32(Published, kTableListMember));

  UINT32 Count = 0;
  while (Count < kLongestList && List[Count] != nullptr) ++Count;
  VOID* Buffer = nullptr;
  Status = (*PeiServices)->AllocatePool(PeiServices, Count * sizeof(UINT8*), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto** Copies = static_cast<UINT8**>(Buffer);
  for (UINT32 i = 0; i < Count; ++i) {
    UINT32 Size = Load32(List[i], kTableSizeField);
    Status = (*PeiServices)->AllocatePool(PeiServices, Size, &Buffer);
    if (EFI_ERROR(Status)) return Status;
    Copies[i] = static_cast<UINT8*>(Buffer);
    for (UINT32 Byte = 0; Byte < Size; ++Byte) Copies[i][Byte] = List[i][Byte];
  }

  Status = (*PeiServices)->AllocatePool(PeiServices, kInterfaceSize, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  VOID* Interface = Buffer;
  for (UINTN Offset = 0; Offset < kInterfaceSize; Offset += 4) Store32(Interface, Offset, 0);
  Store32(Interface, kWorkingMainTableMember, Count > 0 ? reinterpret_cast<UINTN>(Copies[0]) : 0);
  Store32(Interface, kCopiesMember, reinterpret_cast<UINTN>(Copies));
  Store32(Interface, kCopyCountMember, Count);
  Store32(Interface, kFindTableMember, reinterpret_cast<UINTN>(&FindTable));

  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto* Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(Buffer);
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = &PlatformTableServicePpiGuid;
  Descriptor->Ppi = Interface;
  (*PeiServices)->NotifyPpi(PeiServices, &kEndOfPeiNotify);
  // BoardTablePei's notification runs inside this call and patches the copies.
  return (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}
}
