// The binder merges every folder's lists: the merged tables stay in strict A-to-Z-folded order, so binary
// search finds a name from any folder, and no name is bound twice.
#include <gtest/gtest.h>
#include <cwchar>
#include "base/SortedTable.h"
#include "objects/BuiltInTables.h"
#include "startup/BuiltInBinder.h"

namespace brm::test {
namespace {

template <class Row>
bool StrictlyAscending(std::span<const Row> rows) {
    for (size_t i = 1; i < rows.size(); ++i)
        if (CompareFoldAZ(rows[i - 1].name, wcslen(rows[i - 1].name), rows[i].name, wcslen(rows[i].name)) >= 0)
            return false;
    return true;
}

TEST(BuiltInBinderTest, MergedTablesAreOrderedAndComplete) {
    ASSERT_EQ(BindBuiltIns(), Status::Ok);
    EXPECT_TRUE(StrictlyAscending(g_builtIns.functions));
    EXPECT_TRUE(StrictlyAscending(g_builtIns.typed));
    EXPECT_TRUE(StrictlyAscending(g_builtIns.variables));
    // One name from each folder's list, in any letter case.
    for (const Char* name : {L"type", L"StrLen", L"DllCall"})
        EXPECT_NE(FindBuiltInFunc(name, wcslen(name)), nullptr) << name;
    for (const Char* name : {L"WinExist", L"MsgBox", L"RegRead", L"menufromhandle", L"SetTimer", L"CallbackCreate"})
        EXPECT_TRUE(FindTypedFunc(name, wcslen(name)) || FindBuiltInFunc(name, wcslen(name))) << name;
    for (const Char* name : {L"Index", L"TrayMenu", L"NOW", L"LoopRegName"})
        EXPECT_NE(FindBuiltInVar(name, wcslen(name)), nullptr) << name;
    EXPECT_EQ(FindBuiltInFunc(L"NoSuchFunction", 14), nullptr);
    // Binding again keeps the first tables.
    const auto* before = g_builtIns.typed.data();
    ASSERT_EQ(BindBuiltIns(), Status::Ok);
    EXPECT_EQ(g_builtIns.typed.data(), before);
}

}  // namespace
}  // namespace brm::test
