// The hotkey table: hotkeys and their variants (one per #HotIf criterion), their registration with the system's
// registered-hotkey service on the main window, and the launch of a press as a pseudo-thread.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include "base/Messages.h"
#include "objects/MdFunc.h"

namespace brm {

struct IObject;

// A #HotIf expression: the hidden function that evaluates it and the expression's text, by which a second
// #HotIf with the same text finds it again. Criteria live for the whole run.
struct HotkeyCriterion {
    IObject* callback;  // takes the hotkey's name
    const Char* text;
    HotkeyCriterion* next;
};

struct HotkeyVariant {
    IObject* callback = nullptr;  // counted
    HotkeyCriterion* criterion = nullptr;
    uint32_t lastAttempt = 0;     // the last press that found the variant at its thread limit
    int32_t priority = 0;
    uint16_t number = 0;          // 1-based among the hotkey's variants
    uint8_t running = 0;
    uint8_t maxThreads = 1;
    uint8_t inputLevel = 0;
    bool buffer = false;
    bool pressPending = false;
    bool enabled = true;
    bool suspendExempt = false;
    HotkeyVariant* next = nullptr;
};

// Delivery of a hotkey's presses. Only Registered and Joystick ever fire: the hooks are not part of this build.
enum class HotkeyDelivery : uint8_t { Registered = 0, KeyboardHook = 1, MouseHook = 2, BothHooks = 3, Joystick = 4 };

// What a hotkey's text says, parsed.
struct HotkeyKey {
    uint32_t modifiers = 0;    // MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN
    uint8_t lrModifiers = 0;   // 1 LCtrl 2 RCtrl 4 LAlt 8 RAlt 16 LShift 32 RShift 64 LWin 128 RWin
    uint32_t vk = 0;
    uint32_t sc = 0;
    uint32_t prefixVk = 0, prefixSc = 0;
    int joystick = -1;         // 0-15 for a joystick button hotkey
    int joyButton = 0;         // 1-32
    bool hasPrefix = false;
    bool wildcard = false;
    bool keyUp = false;
    bool dollar = false;       // "$": the keyboard hook was asked for
    bool givenAsVK = false;
    bool passKey = false;      // "~" on the key
    bool mouse = false;
    std::wstring keyText, prefixText;
};

enum class HotkeyText : uint8_t { Hotkey, NotHotkey, NotInLayout, Failure };
// Parses a hotkey's text (the part before "::", or `Hotkey`'s name). Failure leaves the message in *error and
// the offending text in *errorText; NotHotkey means the text is no hotkey at all (an ordinary line); NotInLayout
// a single character the keyboard layout lacks while the script loads.
HotkeyText ParseHotkeyText(const Char* text, size_t length, HotkeyKey& key, Msg* error, std::wstring* errorText,
                           bool loading);

struct Hotkey {
    std::wstring name;
    HotkeyKey key;
    uint16_t id = 0;
    uint16_t action = 0;      // 0: the variants' callbacks; otherwise an alt-tab action
    HotkeyDelivery delivery = HotkeyDelivery::Registered;
    bool registered = false;
    bool registerFailed = false;
    bool enabled = true;      // for alt-tab hotkeys
    bool hookReported = false;
    uint16_t fileIndex = 0;   // where it was defined, for the warning that it never fires
    int32_t lineNumber = 0;
    HotkeyVariant* firstVariant = nullptr;
    HotkeyVariant* lastVariant = nullptr;
};

// Alt-tab actions; every one needs the keyboard hook.
constexpr uint16_t kHotkeyAltTab = 32766, kHotkeyShiftAltTab = 32765, kHotkeyAltTabMenu = 32764,
                   kHotkeyAltTabAndMenu = 32763, kHotkeyAltTabMenuDismiss = 32762;
// The action of an alt-tab word (any case), or 0.
uint16_t AltTabAction(const Char* word, size_t length);

// The loader's side. The criterion of the hotkeys that follow (#HotIf), and the settings of #MaxThreadsPerHotkey,
// #MaxThreadsBuffer and #SuspendExempt are the loader's directives; these take them as arguments.
HotkeyCriterion* FindCriterion(const Char* text, size_t length);
HotkeyCriterion* AddCriterion(const Char* text, size_t length, IObject* callback);  // null when out of memory
void SetLoadCriterion(HotkeyCriterion* criterion);
HotkeyCriterion* LoadCriterion();

struct VariantDefaults {
    int32_t maxThreads;
    bool buffer;
    bool suspendExempt;
};
// A hotkey label: finds the hotkey of the same text or creates it, then adds the variant for the current
// criterion. Reports load errors (returns Fail).
Status DefineHotkeyLabel(const Char* text, size_t length, IObject* callback, uint16_t action,
                         const VariantDefaults& defaults, Hotkey** created);
// Stacked hotkeys whose body is a function defined after them: the variants that call `from` call `to`.
void ReplaceHotkeyCallback(IObject* from, IObject* to);

// A script with hotkeys stays resident.
bool HaveHotkeys();
// Registers or unregisters every hotkey as its state asks; warns about hotkeys that need a hook.
void RegisterAllHotkeys();
// At exit: unregisters and releases every variant's callback.
void ReleaseHotkeys();
// Clears the press-pending marks (Pause).
void ClearPendingPresses();

// The loop's handling of a WM_HOTKEY taken from the queue. True when a pseudo-thread ran.
bool LaunchHotkey(const MSG& msg);
// A WM_HOTKEY that another message loop (a dialog's, a menu's) handed to the main window procedure.
void HotkeyReachedWindow(WPARAM wParam, LPARAM lParam);
// Presses held back while the thread could not be interrupted are posted again once it can.
extern int32_t g_heldHotkeys;
void RepostHeldHotkeys();

// Joystick button hotkeys, polled on the main timer's ticks.
extern int32_t g_joystickHotkeys;
void PollJoysticks();

// ListHotkeys' text.
std::wstring HotkeyListText();

// Suspend: hotkeys other than the exempt ones are off.
void SetSuspended(bool suspended);

// Script functions and variables.
FResult BifHotkey(const Char* name, ValueToken* action, Opt<const Char*> options);
FResult BifSuspend(Opt<int64_t> mode);
Status GetThisHotkey(CallResult& result, const Char* name);
Status GetPriorHotkey(CallResult& result, const Char* name);
Status GetTimeSinceThisHotkey(CallResult& result, const Char* name);
Status GetTimeSincePriorHotkey(CallResult& result, const Char* name);

}  // namespace brm
