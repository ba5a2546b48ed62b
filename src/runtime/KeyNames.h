// Key names: the names of keys and mouse buttons, the "VK"/"SC" notations and single characters, turned
// into virtual keys and scan codes and back. Hotkeys, the key functions and shortcut keys share them.
#pragma once
#include <windows.h>
#include <cstdint>
#include "objects/MdFunc.h"

namespace brm {

// The virtual key a name gives (the name tables, "VK" digits, a single character on the layout), or 0.
// A name written as "VK" digits followed by "SC" digits gives its "VK" part.
uint32_t KeyNameToVK(const Char* name, HKL layout);
// The virtual key of any key name: as KeyNameToVK, or derived from the scan code of a key named by one
// (Home, Del, "SC" digits); 0 when the name is no key.
uint32_t KeyVirtualKey(const Char* name, HKL layout);
// The scan code a name gives (the scan-code names, "SC" digits), or 0; 0x100 marks an extended key.
uint32_t KeyNameToSC(const Char* name);
// A key's name: the scan-code name when the scan code has one, else the key's name, else the character
// the key makes on the layout (with no other key down); "" when none. Returns the length.
size_t KeyToName(uint32_t vk, uint32_t sc, HKL layout, Char* out, size_t capacity);

// Both codes of a key name, as GetKeyVK and GetKeySC give them; false when the name is no key.
bool KeyNameToCodes(const Char* name, uint32_t& vk, uint32_t& sc);

// The program's own codes for the wheel, which are not system virtual keys.
constexpr uint32_t kVkWheelLeft = 0x9C, kVkWheelRight = 0x9D, kVkWheelDown = 0x9E, kVkWheelUp = 0x9F;

FResult BifGetKeyVK(const Char* name, ValueRet ret);
FResult BifGetKeySC(const Char* name, ValueRet ret);
FResult BifGetKeyName(const Char* name, StrRet ret);

}  // namespace brm
