// The built-in functions and variables implemented in startup/, handed to the binder at the top; each list is
// sorted by name (A-to-Z fold), which the binder's merge relies on.
#include "startup/StartupBuiltIns.h"
#include "objects/BuiltInTables.h"
#include "base/SortedTable.h"
#include "runtime/Exit.h"
#include "startup/MainWindow.h"
#include "startup/TrayIcon.h"

namespace brm {

namespace {

constexpr MdFuncDef kTypedRows[] = {
    BRM_MD_ROW(L"Edit", BifEdit),
    BRM_MD_ROW(L"KeyHistory", BifKeyHistory),
    BRM_MD_ROW(L"ListHotkeys", BifListHotkeys),
    BRM_MD_ROW(L"ListLines", BifListLines),
    BRM_MD_ROW(L"ListVars", BifListVars),
    BRM_MD_ROW(L"MenuFromHandle", BifMenuFromHandle),
    BRM_MD_ROW(L"Reload", BifReload),
    BRM_MD_ROW(L"TraySetIcon", BifTraySetIcon),
    BRM_MD_ROW(L"TrayTip", BifTrayTip),
};
static_assert(IsSortedByName(kTypedRows), "rows must be sorted in A-to-Z-folded order");

constexpr BuiltInVarDef kVariableRows[] = {
    {L"IconFile", {GetIconFile, nullptr}},
    {L"IconHidden", {GetIconHidden, SetIconHidden}},
    {L"IconNumber", {GetIconNumber, nullptr}},
    {L"IconTip", {GetIconTip, SetIconTip}},
    {L"TrayMenu", {GetTrayMenu, nullptr}},
};
static_assert(IsSortedByName(kVariableRows), "rows must be sorted in A-to-Z-folded order");

}  // namespace

BuiltInList StartupBuiltIns() {
    BuiltInList list;
    list.typed = kTypedRows;
    list.variables = kVariableRows;
    return list;
}

}  // namespace brm
