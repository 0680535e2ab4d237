#include "board_table_pei/tables/board_table_list.h"

#include "board_table_pei/tables/device_tables.h"
#include "board_table_pei/tables/fixed_records.h"
#include "board_table_pei/tables/keyed_tables.h"
#include "board_table_pei/tables/main_table.h"
#include "board_table_pei/tables/patched_tables.h"
#include "board_table_pei/tables/range_tables.h"
#include "board_table_pei/tables/register_tables.h"

using namespace board_tables;

// Twins stand next to each other, the variant with mask 0x1 first.
extern "C" const VOID* const BoardTableList[kBoardTableCount + 1] = {
    &kMainTable,       &kA00Table,         &kA01Table,         &kA02Table,
    &kA03Table,        &kA19Table,         &kA10Table,         &kA11Table,
    &kA12Table,        &kA13Table,         &kA14Table,         &kA15Table,
    &kA17FirstVariant, &kA17SecondVariant, &kA18Table,         &kA16Table,
    &kA24Table,        &kA20FirstVariant,  &kA20SecondVariant, &kA21Table,
    &kA22FirstVariant, &kA22SecondVariant, &kA23FirstVariant,  &kA23SecondVariant,
    &kA40Table,        &kA80Table,         &kA81Table,         &kA50Table,
    &kA82Table,        &kA83Table,         &kAB0Table,         nullptr};
