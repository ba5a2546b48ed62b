// The shell's hooks as they stand before the shell starts: each does nothing.
#include "runtime/ShellHooks.h"

namespace brm {

HWND g_mainWindow = nullptr;

ShellHooks g_shellHooks = {
    []() {},
    [](WORD) { return false; },
    []() {},
    []() {},
    []() {},
    [](const wchar_t*) {},
    []() -> HICON { return nullptr; },
    [](IObject*) -> HMENU { return nullptr; },
    [](uint32_t) { return false; },
};

}  // namespace brm
