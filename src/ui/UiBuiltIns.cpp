// The built-in functions and variables implemented in ui/, handed to the binder at the top; each list is
// sorted by name (A-to-Z fold), which the binder's merge relies on.
#include "ui/UiBuiltIns.h"
#include "objects/BuiltInTables.h"
#include "base/SortedTable.h"
#include "ui/FileDialogs.h"
#include "ui/ImageList.h"
#include "ui/InputBox.h"
#include "ui/MsgBox.h"
#include "ui/Picture.h"

namespace brm {

namespace {

constexpr MdFuncDef kTypedRows[] = {
    BRM_MD_ROW(L"DirSelect", BifDirSelect),
    BRM_MD_ROW(L"FileSelect", BifFileSelect),
    BRM_MD_ROW(L"GuiCtrlFromHwnd", BifGuiCtrlFromHwnd),
    BRM_MD_ROW(L"GuiFromHwnd", BifGuiFromHwnd),
    BRM_MD_ROW(L"IL_Add", BifIL_Add),
    BRM_MD_ROW(L"IL_Create", BifIL_Create),
    BRM_MD_ROW(L"IL_Destroy", BifIL_Destroy),
    BRM_MD_ROW(L"InputBox", BifInputBox),
    BRM_MD_ROW(L"LoadPicture", BifLoadPicture),
    BRM_MD_ROW(L"MsgBox", BifMsgBox),
};
static_assert(IsSortedByName(kTypedRows), "rows must be sorted in A-to-Z-folded order");

}  // namespace

BuiltInList UiBuiltIns() {
    BuiltInList list;
    list.typed = kTypedRows;
    return list;
}

}  // namespace brm
