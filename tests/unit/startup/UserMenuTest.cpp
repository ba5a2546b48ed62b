// The Win32 mirror of Menu objects: what the members change must show in the real menu handle, and
// state changed directly on the handle must be what the toggles start from.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "startup/BuiltInBinder.h"
#include "objects/NativeClass.h"
#include "objects/Object.h"
#include "startup/UserMenu.h"

namespace brm::test {
namespace {

// Builds UserMenu objects and calls their script-facing members through InvokeValue, as a script
// would, then reads the resulting Win32 menu with the plain menu API. Call, Set and Handle wrap
// method calls, property sets and the Handle property, while Text, Callback, Obj and Missing build
// argument tokens. Items are named by their text, matched without regard to case, or by position,
// written as "2&" for the second item. Every callback passed is the one object made in SetUp.
class UserMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built-ins must be bound before Object::Create and the menu members can be used.
        ASSERT_EQ(BindBuiltIns(), Status::Ok);
        // Any object that says it takes three parameters passes the callback check.
        m_callback = Ref<Object>(Object::Create());
        ASSERT_EQ(m_callback->SetOwnPropInteger(L"MinParams", 3), Status::Ok);
        ASSERT_EQ(m_callback->SetOwnPropInteger(L"MaxParams", 3), Status::Ok);
    }

    // Copies the arguments into local tokens and passes pointers to them; the arrays hold four,
    // the most any call here passes. An integer result is kept in m_last, and other results are
    // dropped.
    Status Call(UserMenu* menu, const wchar_t* name, std::initializer_list<ValueToken> args) {
        ValueToken self;
        self.SetObject(menu);
        ValueToken values[4];
        ValueToken* params[4];
        int n = 0;
        for (const ValueToken& a : args) {
            values[n] = a;
            params[n] = &values[n];
            ++n;
        }
        wchar_t scratch[kScratchChars];
        CallResult result(scratch);
        Status st = InvokeValue(result, InvokeCall, name, self, params, n);
        if (result.value.symbol == SymInteger) m_last = result.value.valueInt64;
        return st;
    }
    Status Set(UserMenu* menu, const wchar_t* name, const ValueToken& value) {
        ValueToken self, v = value;
        self.SetObject(menu);
        ValueToken* params[] = {&v};
        wchar_t scratch[kScratchChars];
        CallResult result(scratch);
        // Property sets go through InvokeSet, with the new value as the single parameter.
        return InvokeValue(result, InvokeSet, name, self, params, 1);
    }
    HMENU Handle(UserMenu* menu) {
        ValueToken self;
        self.SetObject(menu);
        wchar_t scratch[kScratchChars];
        CallResult result(scratch);
        EXPECT_EQ(InvokeValue(result, InvokeGet, L"Handle", self, nullptr, 0), Status::Ok);
        // The handle comes back as an integer token; going through uintptr_t turns it back into
        // the HMENU.
        return reinterpret_cast<HMENU>(static_cast<uintptr_t>(result.value.valueInt64));
    }
    static ValueToken Text(const wchar_t* s) {
        ValueToken t;
        t.SetString(s);
        return t;
    }
    ValueToken Callback() {
        ValueToken t;
        t.SetObject(m_callback.get());
        return t;
    }
    static ValueToken Obj(IObject* o) {
        ValueToken t;
        t.SetObject(o);
        return t;
    }
    static ValueToken Missing() {
        ValueToken t;
        t.SetMissing();
        return t;
    }
    static std::wstring ItemText(HMENU h, UINT pos) {
        wchar_t text[300] = L"";
        // By position; the buffer starts empty, so an item with no text gives an empty string.
        GetMenuStringW(h, pos, text, 300, MF_BYPOSITION);
        return text;
    }

    // The one callback object for every item; the fixture keeps it alive for the whole test.
    Ref<Object> m_callback;
    int64_t m_last = 0;
};

TEST_F(UserMenuTest, ItemsAndStatesShowInTheHandle) {
    Ref<UserMenu> m(UserMenu::Create(UserMenu::Kind::Popup));
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"One"), Callback()}), Status::Ok);
    // The third argument is the options string; "Radio" must show as MFT_RADIOCHECK on the second
    // item.
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"Two"), Callback(), Text(L"Radio")}), Status::Ok);
    HMENU h = Handle(m.get());
    ASSERT_TRUE(IsMenu(h));
    // FromHandle must map the handle back to this very object.
    EXPECT_EQ(UserMenu::FromHandle(h), m.get());
    ASSERT_EQ(GetMenuItemCount(h), 2);
    EXPECT_EQ(ItemText(h, 0), L"One");
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(h, 1, TRUE, &mii));
    EXPECT_TRUE(mii.fType & MFT_RADIOCHECK);

    // "two" finds "Two" even though the case differs.
    ASSERT_EQ(Call(m.get(), L"Check", {Text(L"two")}), Status::Ok);
    EXPECT_TRUE(GetMenuState(h, 1, MF_BYPOSITION) & MF_CHECKED);
    // "2&" names the second item by its position.
    ASSERT_EQ(Call(m.get(), L"ToggleCheck", {Text(L"2&")}), Status::Ok);
    EXPECT_FALSE(GetMenuState(h, 1, MF_BYPOSITION) & MF_CHECKED);
    // Changed behind the object's back: the toggle starts from what the handle shows.
    CheckMenuItem(h, 1, MF_BYPOSITION | MF_CHECKED);
    // The object last left the item unchecked, yet the handle shows a check, so this toggle must
    // clear it.
    ASSERT_EQ(Call(m.get(), L"ToggleCheck", {Text(L"Two")}), Status::Ok);
    EXPECT_FALSE(GetMenuState(h, 1, MF_BYPOSITION) & MF_CHECKED);

    ASSERT_EQ(Call(m.get(), L"Disable", {Text(L"One")}), Status::Ok);
    EXPECT_TRUE(GetMenuState(h, 0, MF_BYPOSITION) & MF_GRAYED);
    ASSERT_EQ(Call(m.get(), L"ToggleEnable", {Text(L"One")}), Status::Ok);
    EXPECT_FALSE(GetMenuState(h, 0, MF_BYPOSITION) & MF_GRAYED);

    // Default is a property, so it is set through InvokeSet; GetMenuDefaultItem by position then
    // gives 1.
    ASSERT_EQ(Set(m.get(), L"Default", Text(L"Two")), Status::Ok);
    EXPECT_EQ(GetMenuDefaultItem(h, TRUE, 0), 1u);
    ASSERT_EQ(Call(m.get(), L"Check", {Text(L"Two")}), Status::Ok);
    EXPECT_EQ(GetMenuDefaultItem(h, TRUE, 0), 1u);  // a state change keeps the default
    // An empty name clears the default, and GetMenuDefaultItem then returns -1, read as a UINT.
    ASSERT_EQ(Set(m.get(), L"Default", Text(L"")), Status::Ok);
    EXPECT_EQ(GetMenuDefaultItem(h, TRUE, 0), static_cast<UINT>(-1));

    // Renaming to empty text turns the item into a separator; renaming it by position gives it
    // text again.
    ASSERT_EQ(Call(m.get(), L"Rename", {Text(L"One"), Text(L"")}), Status::Ok);
    EXPECT_TRUE(GetMenuState(h, 0, MF_BYPOSITION) & MF_SEPARATOR);
    ASSERT_EQ(Call(m.get(), L"Rename", {Text(L"1&"), Text(L"Back")}), Status::Ok);
    EXPECT_FALSE(GetMenuState(h, 0, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(ItemText(h, 0), L"Back");

    // Inserting before the first item puts Zero at position 0 and moves Back to 1.
    ASSERT_EQ(Call(m.get(), L"Insert", {Text(L"1&"), Text(L"Zero"), Callback()}), Status::Ok);
    ASSERT_EQ(GetMenuItemCount(h), 3);
    EXPECT_EQ(ItemText(h, 0), L"Zero");
    // Deleting Back leaves Zero and Two, so Two is now at position 1.
    ASSERT_EQ(Call(m.get(), L"Delete", {Text(L"Back")}), Status::Ok);
    ASSERT_EQ(GetMenuItemCount(h), 2);
    EXPECT_EQ(ItemText(h, 1), L"Two");
    // Delete with no arguments removes every item.
    ASSERT_EQ(Call(m.get(), L"Delete", {}), Status::Ok);
    EXPECT_EQ(GetMenuItemCount(h), 0);
}

TEST_F(UserMenuTest, SharedSubmenusSurviveTheirParents) {
    // sub is held outside the block, so it outlives both parents.
    Ref<UserMenu> sub(UserMenu::Create(UserMenu::Kind::Popup));
    ASSERT_EQ(Call(sub.get(), L"Add", {Text(L"Deep"), Callback()}), Status::Ok);
    HMENU subHandle;
    {
        Ref<UserMenu> a(UserMenu::Create(UserMenu::Kind::Popup));
        // A popup and a menu bar take the same submenu object.
        Ref<UserMenu> bar(UserMenu::Create(UserMenu::Kind::Bar));
        ASSERT_EQ(Call(a.get(), L"Add", {Text(L"Sub"), Obj(sub.get())}), Status::Ok);
        ASSERT_EQ(Call(bar.get(), L"Add", {Text(L"Sub"), Obj(sub.get())}), Status::Ok);
        HMENU ha = Handle(a.get());
        subHandle = GetSubMenu(ha, 0);
        ASSERT_NE(subHandle, nullptr);
        // Both parents show the submenu's own handle rather than a copy.
        EXPECT_EQ(subHandle, Handle(sub.get()));
        EXPECT_EQ(GetSubMenu(Handle(bar.get()), 0), subHandle);
        // An item added to the submenu later shows through every parent.
        ASSERT_EQ(Call(sub.get(), L"Add", {Text(L"Later"), Callback()}), Status::Ok);
        EXPECT_EQ(GetMenuItemCount(GetSubMenu(ha, 0)), 2);
        // Replacing the submenu with a callback takes it out of the handle.
        ASSERT_EQ(Call(a.get(), L"Add", {Text(L"Sub"), Callback()}), Status::Ok);
        EXPECT_EQ(GetSubMenu(ha, 0), nullptr);
        EXPECT_TRUE(IsMenu(subHandle));
    }
    // Once the block ends, a and bar are released, yet the handle stays valid, keeps both items
    // and still maps back to sub.
    EXPECT_TRUE(IsMenu(subHandle));
    EXPECT_EQ(GetMenuItemCount(subHandle), 2);
    EXPECT_EQ(UserMenu::FromHandle(subHandle), sub.get());
}

TEST_F(UserMenuTest, OptionsOnlyUpdatesKeepTheItemAndItsId) {
    // A menu bar, where the Right and BarBreak options take effect.
    Ref<UserMenu> m(UserMenu::Create(UserMenu::Kind::Bar));
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"File"), Callback()}), Status::Ok);
    HMENU h = Handle(m.get());
    // The id is read first, so the check below can show that the options-only update keeps it.
    UINT id = GetMenuItemID(h, 0);
    // The same name in another case with a Missing callback changes only the options, so the item
    // is not recreated.
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"file"), Missing(), Text(L"Right BarBreak")}), Status::Ok);
    EXPECT_EQ(GetMenuItemID(h, 0), id);
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(h, 0, TRUE, &mii));
    EXPECT_TRUE(mii.fType & MFT_RIGHTJUSTIFY);
    EXPECT_TRUE(mii.fType & MFT_MENUBARBREAK);
    // "-Right" takes the Right option away again.
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"File"), Missing(), Text(L"-Right")}), Status::Ok);
    ASSERT_TRUE(GetMenuItemInfoW(h, 0, TRUE, &mii));
    EXPECT_FALSE(mii.fType & MFT_RIGHTJUSTIFY);
    UserMenu* owner = nullptr;
    // Starts at 9 so that a FindById that left it alone would fail the check for 0.
    size_t position = 9;
    // Looking the id up must still find the same item, in m at position 0.
    EXPECT_NE(UserMenu::FindById(id, &owner, &position), nullptr);
    EXPECT_EQ(owner, m.get());
    EXPECT_EQ(position, 0u);
}

// Reads the item's bitmap by position; null when the query fails or no bitmap is set.
HBITMAP ItemBitmap(HMENU h, UINT pos) {
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_BITMAP;
    return GetMenuItemInfoW(h, pos, TRUE, &mii) ? mii.hbmpItem : nullptr;
}

TEST_F(UserMenuTest, IconsAreBitmapsThatFollowTheItem) {
    Ref<UserMenu> m(UserMenu::Create(UserMenu::Kind::Popup));
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"One"), Callback()}), Status::Ok);
    // The full path to shell32.dll, built from the system folder.
    wchar_t dll[MAX_PATH];
    GetSystemDirectoryW(dll, MAX_PATH);
    wcscat(dll, L"\\shell32.dll");
    ValueToken number, width;
    number.SetInteger(3);
    width.SetInteger(24);
    // Asks for icon number 3 at width 24; the bitmap made for the item must be 24 pixels wide.
    ASSERT_EQ(Call(m.get(), L"SetIcon", {Text(L"One"), Text(dll), number, width}), Status::Ok);
    HMENU h = Handle(m.get());
    HBITMAP bitmap = ItemBitmap(h, 0);
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(bitmap, sizeof(info), &info));
    EXPECT_EQ(info.bmWidth, 24);
    ASSERT_EQ(Call(m.get(), L"Rename", {Text(L"One"), Text(L"Renamed")}), Status::Ok);
    EXPECT_EQ(ItemBitmap(h, 0), bitmap);  // renaming re-applies the picture
    // "*" as the file removes the item's picture.
    ASSERT_EQ(Call(m.get(), L"SetIcon", {Text(L"Renamed"), Text(L"*")}), Status::Ok);
    EXPECT_EQ(ItemBitmap(h, 0), nullptr);
}

TEST_F(UserMenuTest, BitmapIconsKeepTheirProportions) {
    // A 40 x 20 bitmap, 24 bits a pixel (rows of 120 bytes, already a multiple of 4).
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    wcscat(path, L"brm_menu_icon.bmp");
    // The file is the file header, then the info header, then the pixel rows. With no compression
    // or colour table, bfOffBits is 14 + 40 = 54 bytes and bfSize is 54 + 2400 = 2454.
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = 40;
    info.biHeight = 20;
    info.biPlanes = 1;
    info.biBitCount = 24;
    // Rows of 40 pixels times 3 bytes make 120 bytes each, for 20 rows.
    const DWORD pixels = 120 * 20;
    // The type mark that readers of bitmap files check for.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + pixels;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
    // Every pixel byte holds the same value; only the picture's size is tested.
    bytes.append(pixels, '\x7f');
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
    Ref<UserMenu> m(UserMenu::Create(UserMenu::Kind::Popup));
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"One"), Callback()}), Status::Ok);
    ValueToken number, width;
    number.SetInteger(0);
    width.SetInteger(16);
    // Width 16 from a 40 x 20 picture keeps the 2:1 ratio, so the height must be 16 * 20 / 40 = 8.
    Status status = Call(m.get(), L"SetIcon", {Text(L"One"), Text(path), number, width});
    // The file is deleted before the status is asserted, so a failing call does not leave it in
    // the temp folder.
    DeleteFileW(path);
    ASSERT_EQ(status, Status::Ok);
    BITMAP size{};
    ASSERT_TRUE(GetObjectW(ItemBitmap(Handle(m.get()), 0), sizeof(size), &size));
    EXPECT_EQ(size.bmWidth, 16);
    EXPECT_EQ(size.bmHeight, 8);
}

// Reads the colour of the menu's background brush through GetMenuInfo; CLR_INVALID when the menu
// has no brush.
COLORREF BrushColor(HMENU h) {
    MENUINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = MIM_BACKGROUND;
    if (!GetMenuInfo(h, &info) || !info.hbrBack) return CLR_INVALID;
    LOGBRUSH lb{};
    GetObjectW(info.hbrBack, sizeof(lb), &lb);
    return lb.lbColor;
}

TEST_F(UserMenuTest, BackgroundColourReachesSubmenusThroughTheirOwnBrushes) {
    Ref<UserMenu> sub(UserMenu::Create(UserMenu::Kind::Popup));
    Ref<UserMenu> m(UserMenu::Create(UserMenu::Kind::Popup));
    ASSERT_EQ(Call(m.get(), L"Add", {Text(L"Sub"), Obj(sub.get())}), Status::Ok);
    HMENU h = Handle(m.get()), hs = Handle(sub.get());
    // A colour name with no second argument is applied to the submenu as well.
    ASSERT_EQ(Call(m.get(), L"SetColor", {Text(L"red")}), Status::Ok);
    EXPECT_EQ(BrushColor(h), RGB(255, 0, 0));
    EXPECT_EQ(BrushColor(hs), RGB(255, 0, 0));
    ValueToken number;
    // A number is read as 0xRRGGBB: 0x0080FF is red 0x00, green 0x80 and blue 0xFF, which RGB()
    // builds the other way round.
    number.SetInteger(0x0080FF);
    ValueToken no;
    no.SetInteger(0);
    // The second argument 0 leaves submenus out.
    ASSERT_EQ(Call(m.get(), L"SetColor", {number, no}), Status::Ok);
    EXPECT_EQ(BrushColor(h), RGB(0, 0x80, 0xFF));
    EXPECT_EQ(BrushColor(hs), RGB(255, 0, 0));  // not applied to submenus
    // A hex string without a prefix: "00ff80" gives red 0, green 0xFF and blue 0x80.
    ASSERT_EQ(Call(sub.get(), L"SetColor", {Text(L"00ff80")}), Status::Ok);
    EXPECT_EQ(BrushColor(hs), RGB(0, 0xFF, 0x80));
    // Releasing m drops the parent menu; the submenu's own brush must stay.
    m = Ref<UserMenu>();
    EXPECT_EQ(BrushColor(hs), RGB(0, 0xFF, 0x80));  // its own brush survives the parent
    // SetColor with no arguments removes the brush, so BrushColor reports CLR_INVALID.
    ASSERT_EQ(Call(sub.get(), L"SetColor", {}), Status::Ok);
    EXPECT_EQ(BrushColor(hs), CLR_INVALID);
}

}  // namespace
}  // namespace brm::test
