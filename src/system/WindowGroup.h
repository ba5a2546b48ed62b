// Window groups: the windows GroupAdd collects under a name, matched by the brm_group criterion.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "objects/MdFunc.h"

namespace brm {

struct WindowSpec {
    std::wstring title, text, excludeTitle, excludeText;
};

struct WindowGroup {
    std::wstring name;
    bool activating = true;
    std::vector<WindowSpec> specs;
};

// Whether a window meets one of a group's specs (the window search decides).
bool SpecMatches(HWND w, const WindowSpec& spec);

// A group named by brm_group, or null.
WindowGroup* FindGroup(const Char* name);
bool WindowMatchesGroup(HWND hwnd, WindowGroup* group);
// Applies an action to every window of a group (the group form of the show and close functions).
// False when the text is not "brm_group <name>" of an existing group.
bool GroupFormWindows(const Char* title, bool seeHidden, std::vector<HWND>& out);

FResult BifGroupAdd(const Char* name, Opt<const Char*> winTitle, Opt<const Char*> winText,
                    Opt<const Char*> excludeTitle, Opt<const Char*> excludeText);
FResult BifGroupActivate(const Char* name, Opt<const Char*> mode, ValueRet ret);
FResult BifGroupDeactivate(const Char* name, Opt<const Char*> mode);
FResult BifGroupClose(const Char* name, Opt<const Char*> mode);


}  // namespace brm
