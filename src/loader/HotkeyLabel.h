// Hotkey labels and #HotIf criteria as the loader reads them; the hotkey table itself is the runtime's.
#pragma once
#include <cstddef>
#include "expr/ValueToken.h"

namespace brm {

class ScriptReader;
class UserFunc;

// The reader's line has "::" at colons (not at its start). When the text before it is a hotkey, defines
// the hotkey with its body (isHotkey set); otherwise leaves the line for the other rules. Reports load errors.
Status DefineHotkeyLine(ScriptReader& reader, size_t colons, bool& isHotkey);

// Hotkeys with an empty action wait for the next line: a "{", a function definition, or another hotkey.
bool HotkeyAwaitingBody();
// The "{" of the awaited body: a body function for the waiting hotkeys, whose "{" it adds.
Status StartHotkeyBody();
// A function defined after the waiting hotkeys serves them; it must take the hotkey's name.
Status TakeOverHotkeys(UserFunc* func);
// At the end of the script: a hotkey still waiting for its body is an error.
Status CheckHotkeyBodyAtEnd();

// #HotIf [Expression]: the criterion of the hotkeys that follow, made once per expression text.
Status DefineHotIf(const Char* expression, size_t length);

}  // namespace brm
