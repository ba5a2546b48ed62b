// The control of a Control function and a control's ClassNN.
#pragma once
#include <windows.h>
#include "objects/MdFunc.h"

namespace brm {

// The control of a Control function (or the window itself when no control is named). Required: a missing
// control raises "Target control not found.".
enum class ControlRequired { No, Yes };
FResult TargetControl(const Opt<ValueToken*>& control, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& text,
                      const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText,
                      ControlRequired required, HWND& out);
// The control's class name and its position among the same-class descendants of its top-level window.
bool ControlClassNN(HWND control, Char* out, size_t size);

}  // namespace brm
