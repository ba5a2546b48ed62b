// Positions and sizes given to a Gui are in 96-DPI units: at another screen DPI they are scaled on the way in
// and out (unless -DPIScale), so a script reads back what it wrote while the window grows with the screen.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/ProcessInfo.h"
#include "../expr/ExprTestSupport.h"

namespace brm::test {
namespace {

class GuiScaleTest : public testing::TestWithParam<int> {
protected:
    // The process record is read-only to the program; it is made at run time, so a test may stand in
    // another screen for the length of one case.
    static ProcessInfo& Process() { return const_cast<ProcessInfo&>(g_process); }
    void SetUp() override {
        m_saved = g_process.screenDpi;
        Process().screenDpi = GetParam();
    }
    void TearDown() override { Process().screenDpi = m_saved; }
    int m_saved = 0;
};

std::wstring Eval(const wchar_t* text) {
    Evaluated e = EvaluateText(text);
    EXPECT_TRUE(e.compileError.empty()) << e.compileError;
    EXPECT_TRUE(e.ok) << e.error;
    return e.value;
}

TEST_P(GuiScaleTest, PositionsReadBackAsWrittenAndTheWindowFollowsTheDpi) {
    const int dpi = GetParam();
    // The control's own GetPos: what the script wrote, in 96-DPI units.
    EXPECT_EQ(Eval(L"(g := Gui(), e := g.AddEdit(\"x10 y20 w100 h30\"), e.GetPos(&x, &y, &w, &h), "
                   L"x \" \" y \" \" w \" \" h)"),
              L"10 20 100 30");
    // The window itself: real pixels, scaled by the DPI.
    Eval(L"(r := Buffer(16), DllCall(\"GetWindowRect\", \"Ptr\", e.Hwnd, \"Ptr\", r), "
         L"rw := NumGet(r, 8, \"Int\") - NumGet(r, 0, \"Int\"), rh := NumGet(r, 12, \"Int\") - NumGet(r, 4, \"Int\"))");
    EXPECT_EQ(Eval(L"rw \" \" rh"), std::to_wstring(MulDiv(100, dpi, 96)) + L" " + std::to_wstring(MulDiv(30, dpi, 96)));
    // -DPIScale: numbers are pixels both ways.
    EXPECT_EQ(Eval(L"(g2 := Gui(\"-DPIScale\"), e2 := g2.AddEdit(\"x10 y20 w100 h30\"), e2.GetPos(, , &w2, &h2), "
                   L"DllCall(\"GetWindowRect\", \"Ptr\", e2.Hwnd, \"Ptr\", r), "
                   L"w2 \" \" (NumGet(r, 8, \"Int\") - NumGet(r, 0, \"Int\")))"),
              L"100 100");
    Eval(L"(g.Destroy(), g2.Destroy(), g := g2 := e := e2 := \"\")");
}

INSTANTIATE_TEST_SUITE_P(Dpi, GuiScaleTest, testing::Values(96, 144, 120));

}  // namespace
}  // namespace brm::test
