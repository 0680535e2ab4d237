// BoardTablePei: publishes the board table set for the platform-table
// service and, once the service runs, adjusts its working copies from
// "Setup". Executes in place: the set and the notification descriptor are
// constant; the two records of the entry come from the PEI pool.

#include "board_table_pei/board_table_records.h"
#include "board_table_pei/tables/board_table_list.h"
#include "common/board_guids.h"

extern "C" {

EFI_STATUS OnTableServiceReady(EFI_PEI_SERVICES** PeiServices,
                               EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/, VOID* /*Ppi*/) {
  // The service is located afresh rather than taken from the argument.
  return PatchBoardTables(const_cast<const EFI_PEI_SERVICES**>(PeiServices));
}

const EFI_PEI_NOTIFY_DESCRIPTOR TableServiceNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &PlatformTableServicePpiGuid, OnTableServiceReady};

EFI_STATUS BoardTablePeiEntry(const VOID* /*FileHandle*/, const EFI_PEI_SERVICES** PeiServices) {
  VOID* Buffer = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->AllocatePool(PeiServices, sizeof(BoardTableSetDescriptor), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto* Set = static_cast<BoardTableSetDescriptor*>(Buffer);
  Set->Revision = kBoardTableSetRevision;
  Set->Marker = kBoardTableSetMarker;
  Set->TableList = BoardTableList;

  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto* Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(Buffer);
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = &BoardTablePpiGuid;
  Descriptor->Ppi = Set;

  Status = (*PeiServices)->InstallPpi(PeiServices, Descriptor);
  if (EFI_ERROR(Status)) return Status;
  return (*PeiServices)->NotifyPpi(PeiServices, &TableServiceNotifyDescriptor);
}
}
