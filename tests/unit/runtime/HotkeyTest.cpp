// Parsing hotkey text: modifier symbols, left/right modifiers, combinations, key-up, the answers the loader
// acts on (not a hotkey, not in the layout, failure with its message) and the modifiers a character needs.
#include <gtest/gtest.h>
#include <cwchar>
#include "runtime/Hotkey.h"

using namespace brm;

namespace {

// Takes the length from wcslen, passes nullptr for the fifth argument, and parses outside loading
// unless told otherwise.
HotkeyText Parse(const wchar_t* text, HotkeyKey& key, Msg* error = nullptr, bool loading = false) {
    return ParseHotkeyText(text, wcslen(text), key, error, nullptr, loading);
}

// Sided modifiers such as "<^" and ">!" go only to lrModifiers, leaving modifiers at 0. "~"
// changes none of the checked fields, and a prefix pair reports the second key with hasPrefix set.
TEST(HotkeyTest, ReadsModifiersAndKeys) {
    struct Case {
        const wchar_t* text;
        uint32_t modifiers;
        uint8_t lr;
        uint32_t vk;
        bool wildcard, up, prefix;
    } cases[] = {
        {L"^!x", MOD_CONTROL | MOD_ALT, 0, 'X', false, false, false},
        {L"#+F5", MOD_WIN | MOD_SHIFT, 0, VK_F5, false, false, false},
        {L"<^>!a", 0, 1 | 8, 'A', false, false, false},
        {L"<>+b", 0, 16 | 32, 'B', false, false, false},
        {L"*c", 0, 0, 'C', true, false, false},
        {L"d up", 0, 0, 'D', false, true, false},
        {L"e   UP", 0, 0, 'E', false, true, false},
        {L"Up", 0, 0, 0, false, false, false},            // the Up key by scan code
        {L"f & g", 0, 0, 'G', false, false, true},
        {L"~f & ~g", 0, 0, 'G', false, false, true},
        {L"^Control", 0, 0, VK_CONTROL, false, false, false},  // the key's own modifier is dropped
        {L"<^LCtrl", 0, 0, VK_LCONTROL, false, false, false},
        {L"VK24", 0, 0, 0x24, false, false, false},
        {L"!", MOD_SHIFT, 0, '1', false, false, false},   // "!" is Shift+1 on this layout
        {L"A", 0, 0, 'A', false, false, false},           // no Shift for a capital letter
    };
    // Each case starts from a fresh key. An answer other than Hotkey stops the loop, with the text
    // streamed to name the case.
    for (const Case& c : cases) {
        HotkeyKey key;
        ASSERT_EQ(Parse(c.text, key), HotkeyText::Hotkey) << c.text;
        EXPECT_EQ(key.modifiers, c.modifiers) << c.text;
        EXPECT_EQ(key.lrModifiers, c.lr) << c.text;
        EXPECT_EQ(key.vk, c.vk) << c.text;
        EXPECT_EQ(key.wildcard, c.wildcard) << c.text;
        EXPECT_EQ(key.keyUp, c.up) << c.text;
        EXPECT_EQ(key.hasPrefix, c.prefix) << c.text;
    }
}

// Msg::Count stands for "no error" here, so a success must leave the error unwritten. The
// character ü shows the loading flag: while loading, a key missing from the layout is NotInLayout;
// otherwise it is a failure with InvalidKeyName.
TEST(HotkeyTest, AnswersWhatTheLoaderActsOn) {
    struct Case {
        const wchar_t* text;
        bool loading;
        HotkeyText answer;
        Msg error;
    } cases[] = {
        {L"x := 1", true, HotkeyText::NotHotkey, Msg::Count},
        {L"a b", true, HotkeyText::NotHotkey, Msg::Count},
        {L"f & g up", true, HotkeyText::Hotkey, Msg::Count},
        {L"Foo", true, HotkeyText::Failure, Msg::InvalidKeyName},
        {L"WheelUp & a", true, HotkeyText::Failure, Msg::UnsupportedPrefixKey},
        {L"Joy3 & a", true, HotkeyText::Failure, Msg::UnsupportedPrefixKey},
        {L"^Joy3", true, HotkeyText::Failure, Msg::InvalidHotkey},
        {L"2Joy32", true, HotkeyText::Hotkey, Msg::Count},
        {L"Joy33", true, HotkeyText::Failure, Msg::InvalidKeyName},
        {L"\u00fc", true, HotkeyText::NotInLayout, Msg::Count},
        {L"\u00fc", false, HotkeyText::Failure, Msg::InvalidKeyName},
    };
    for (const Case& c : cases) {
        HotkeyKey key;
        // Set before each parse so that an error left unwritten reads as Msg::Count.
        Msg error = Msg::Count;
        EXPECT_EQ(Parse(c.text, key, &error, c.loading), c.answer) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The name is matched by the given length, regardless of case. "AltTabs" is not accepted just
// because it starts with a known action name, so it gives 0.
TEST(HotkeyTest, NamesAltTabActions) {
    EXPECT_EQ(AltTabAction(L"alttab", 6), kHotkeyAltTab);
    EXPECT_EQ(AltTabAction(L"AltTabMenuDismiss", 17), kHotkeyAltTabMenuDismiss);
    EXPECT_EQ(AltTabAction(L"AltTabs", 7), 0);
}

}  // namespace
