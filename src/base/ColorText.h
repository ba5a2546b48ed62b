// Colours as scripts write them, shared by menus, window transparency and Gui windows.
#pragma once
#include <windows.h>

#include <cstdint>
#include "base/Status.h"

namespace brm {

// 0xRRGGBB as the system's COLORREF (blue in the high byte).
constexpr COLORREF ColorFromRgb(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// One of the sixteen colour names (any case) or six hexadecimal digits for red, green and blue; false for
// anything else, "0x" included: that is the form of a number, which the callers take as an integer.
// "Default" is left to the callers, since what stands for the default differs between them.
bool ColorFromText(const Char* text, COLORREF& color);

}  // namespace brm
