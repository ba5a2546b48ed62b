// The built-in functions and variables implemented in interop/, handed to the binder at the top; each list is
// sorted by name (A-to-Z fold), which the binder's merge relies on.
#include "interop/InteropBuiltIns.h"
#include "objects/BuiltInTables.h"
#include "base/SortedTable.h"
#include "interop/Callback.h"
#include "interop/ComEvent.h"
#include "interop/ComObject.h"
#include "interop/DllCall.h"
#include "interop/NativeMemory.h"

namespace brm {

namespace {

constexpr MdFuncDef kTypedRows[] = {
    BRM_MD_ROW(L"CallbackCreate", BifCallbackCreate),
    BRM_MD_ROW(L"CallbackFree", BifCallbackFree),
};
static_assert(IsSortedByName(kTypedRows), "rows must be sorted in A-to-Z-folded order");

constexpr BuiltInFuncDef kClassicRows[] = {
    {L"ComCall", BifDllCall, 2, kVariadic, 1, {}},
    {L"ComObjActive", BifComObjActive, 1, 1, 0, {}},
    {L"ComObjConnect", BifComObjConnect, 1, 2, 0, {}},
    {L"ComObjFlags", BifComObjFlags, 1, 3, 0, {}},
    {L"ComObjFromPtr", BifComObjFromPtr, 1, 1, 0, {}},
    {L"ComObjGet", BifComObjGet, 1, 1, 0, {}},
    {L"ComObjQuery", BifComObjQuery, 2, 3, 0, {}},
    {L"ComObjType", BifComObjType, 1, 2, 0, {}},
    {L"ComObjValue", BifComObjValue, 1, 1, 0, {}},
    {L"DllCall", BifDllCall, 1, kVariadic, 0, {}, FoldDllFunctionName},
    {L"NumGet", BifNumGet, 2, 3, 0, {}},
    {L"NumPut", BifNumPut, 3, kVariadic, 0, {}},
    {L"StrGet", BifStrGetPut, 1, 3, 0, {}},
    {L"StrPut", BifStrGetPut, 1, 4, 1, {}},
    {L"VarSetStrCapacity", BifVarSetStrCapacity, 1, 2, 0, {1}},
};
static_assert(IsSortedByName(kClassicRows), "rows must be sorted in A-to-Z-folded order");

}  // namespace

BuiltInList InteropBuiltIns() {
    BuiltInList list;
    list.typed = kTypedRows;
    list.functions = kClassicRows;
    return list;
}

}  // namespace brm
