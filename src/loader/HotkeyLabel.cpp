// Hotkey labels ("keys::action") and #HotIf criteria at load time: the body functions they get, stacked
// hotkeys that share the body after them, remappings and alt-tab actions.
#include "loader/HotkeyLabel.h"
#include <windows.h>
#include <cwchar>
#include <string>
#include <vector>
#include "base/ScriptHost.h"
#include "exec/ErrorReport.h"
#include "exec/Scope.h"
#include "loader/BlockLinker.h"
#include "loader/Definitions.h"
#include "loader/Directives.h"
#include "loader/LineParser.h"
#include "loader/LoadError.h"
#include "loader/ScriptReader.h"
#include "loader/SourceFiles.h"
#include "objects/Func.h"
#include "runtime/Hotkey.h"
#include "runtime/KeyNames.h"

namespace brm {

namespace {

// Hotkeys whose action was empty: the body that comes next serves them all.
std::vector<HotkeyVariant*> s_awaiting;

// Turns hotkey label lines and #HotIf expressions into hotkeys with body functions. A hotkey with
// an empty action waits in s_awaiting. Whatever body comes next (a one-line statement, a "{" block
// opened through DefineHotkeyFunction, or a function taken over) is attached to every waiting
// variant, and then the list is cleared. DefineHotkeyLine sorts the action into stacking, "{", an
// alt-tab action, a remap or a statement. CheckHotkeyBodyAtEnd reports hotkeys still waiting once
// loading ends. DefineHotIf builds or reuses a criterion whose function returns the expression,
// and makes it current for the hotkeys that follow.
inline bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }

// Read when each hotkey is defined, so a directive changes only the hotkeys that come after it.
VariantDefaults Defaults() {
    return {g_directives.maxThreadsPerHotkey, g_directives.maxThreadsBuffer, g_directives.suspendExempt};
}

// Each waiting variant takes its own reference to func. With nothing waiting, nothing happens.
void Attach(UserFunc* func) {
    for (HotkeyVariant* v : s_awaiting) {
        func->AddRef();
        v->callback = func;
    }
    s_awaiting.clear();
}

// An alt-tab action is a complete action, so only action 0 puts the new variant on the waiting
// list.
Status Define(const Char* text, size_t length, uint16_t action) {
    Hotkey* h = nullptr;
    BRM_TRY(DefineHotkeyLabel(text, length, nullptr, action, Defaults(), &h));
    if (!action) s_awaiting.push_back(h->lastVariant);
    return Status::Ok;
}

// A body function for what awaits it, with the statement as its one-line body.
Status OneLineBody(Char* statement, size_t length) {
    // The function is created first so the statement's lines fall inside it. BlockEnd closes it,
    // and bodyEnd records the last line added.
    UserFunc* func = nullptr;
    BRM_TRY(DefineHotkeyFunction(&func));
    Attach(func);
    BRM_TRY(ParseStatement(statement, length));
    BRM_TRY(AddLine(LineAction::BlockEnd));
    func->bodyEnd = g_script.lastLine;
    return Status::Ok;
}

// A key name after optional modifier symbols (each counted only when more characters follow).
bool IsRemapTarget(const Char* action, size_t length) {
    // A single character is always accepted. Longer text loses its modifier symbols, but at least
    // one character always stays; for example "^a" leaves "a".
    if (length == 1) return true;
    size_t i = 0;
    while (i + 1 < length && wcschr(L"!#$*+<>^~", action[i])) ++i;
    std::wstring name(action + i, length - i);
    if (KeyNameToVK(name.c_str(), GetKeyboardLayout(0)) || KeyNameToSC(name.c_str())) return true;
    // Also accepts names starting with "Joy", optionally after one leading digit when the name is
    // longer than 4 characters, as in "2Joy1".
    return name.size() > 3 && !_wcsnicmp(name.c_str() + (name.size() > 4 && iswdigit(name[0]) ? 1 : 0), L"Joy", 3);
}

// A remapping: the source key presses the target key down and lets it up. The calls it generates go through
// keystroke sending, which this build lacks; the hotkeys are wildcard and key-up ones, which need the hook.
Status Remap(const Char* source, size_t sourceLength, const Char* target, size_t targetLength) {
    std::wstring name(source, sourceLength);
    if (name.find(L" & ") == std::wstring::npos) {
        // A source without " & " gets the "*" wildcard. A single capital letter also gets "+", so
        // "A" becomes "*+A".
        if (sourceLength == 1 && source[0] >= L'A' && source[0] <= L'Z') name.insert(0, L"+");
        name.insert(0, L"*");
    }
    size_t t = 0;
    while (t + 1 < targetLength && wcschr(L"!#+^<>*~$", target[t])) ++t;
    // At most 7 modifier characters are kept.
    std::wstring modifiers(target, t > 7 ? 7 : t), key(target + t, targetLength - t);
    // A quote or backtick is escaped with a backtick because it ends up inside a quoted Send
    // string.
    if (key == L"\"" || key == L"`") key.insert(0, L"`");
    // For example, "a::b" defines "*a" with a body that sends "{Blind}{b DownR}", then "*a up"
    // with a body that sends "{Blind}{b Up}".
    std::wstring up = name + L" up";
    BRM_TRY(Define(name.c_str(), name.size(), 0));
    std::wstring down = L"SetKeyDelay(-1),Send(\"{Blind}" + modifiers + L"{" + key + L" DownR}\")";
    BRM_TRY(OneLineBody(down.data(), down.size()));
    BRM_TRY(Define(up.c_str(), up.size(), 0));
    std::wstring release = L"SetKeyDelay(-1),Send(\"{Blind}{" + key + L" Up}\")";
    return OneLineBody(release.data(), release.size());
}

// The layout lacks the key: said where warnings go, and the line defines nothing.
void NoteNotInLayout(const std::wstring& text) {
    // When only validating, the message is not shown.
    if (g_script.validateOnly) return;
    Char message[600];
    FormatMessageText(message, 600, MessageText(Msg::HotkeyNotInLayout), text.c_str());
    if (g_script.errorStdOut)
        WriteErrorLines(L"**", g_script.errorStdOutCodePage, SourceFileName(g_script.loadFileIndex),
                        g_script.loadLineNumber, L"", message, nullptr);
    else
        MessageBoxW(nullptr, message, g_script.scriptName.c_str(), MB_SETFOREGROUND);
}

}  // namespace

// colons is the position of "::". isHotkey becomes true whenever the text parses as a hotkey, even
// if the line then fails or defines nothing.
Status DefineHotkeyLine(ScriptReader& reader, size_t colons, bool& isHotkey) {
    isHotkey = false;
    Char* line = reader.Line();
    HotkeyKey key;
    Msg error = Msg::InvalidHotkey;
    std::wstring errorText;
    switch (ParseHotkeyText(line, colons, key, &error, &errorText, true)) {
        case HotkeyText::NotHotkey: return Status::Ok;
        case HotkeyText::Failure: return ReportLoadErrorMsg(error, errorText.c_str());
        case HotkeyText::NotInLayout:
            isHotkey = true;
            NoteNotInLayout(std::wstring(line, colons));
            return Status::Ok;
        case HotkeyText::Hotkey: break;
    }
    isHotkey = true;
    // Hotkeys may not stand inside a function or a class body.
    if (LoadingFunc() || ClassBodyOpen()) return ReportLoadErrorMsg(Msg::HotkeyInFunction, line);
    const std::wstring text(line, colons);
    size_t at = colons + 2;
    const size_t length = reader.LineLength();
    while (at < length && IsBlank(line[at])) ++at;
    const Char* action = line + at;
    size_t actionLength = length - at;
    while (actionLength && IsBlank(action[actionLength - 1])) --actionLength;

    if (!actionLength) return Define(text.c_str(), text.size(), 0);
    // A lone "{" makes the following block the body. Its function, with the "{", is opened now for
    // this hotkey and any stacked above it.
    if (actionLength == 1 && action[0] == L'{') {
        BRM_TRY(Define(text.c_str(), text.size(), 0));
        UserFunc* func = nullptr;
        BRM_TRY(DefineHotkeyFunction(&func));
        Attach(func);
        return Status::Ok;
    }
    if (uint16_t altTab = AltTabAction(action, actionLength)) return Define(text.c_str(), text.size(), altTab);
    // "Pause::Pause" with no modifiers is not taken as a remap.
    const bool pauseKey = key.vk == VK_PAUSE && !key.modifiers && !key.lrModifiers && actionLength == 5 &&
                          !wcsncmp(action, L"Pause", 5);
    if (!pauseKey && IsRemapTarget(action, actionLength)) {
        // Stacked hotkeys that wait for a body cannot share a remap.
        if (!s_awaiting.empty()) return ReportLoadErrorMsg(Msg::HotkeyMissingBrace);
        return Remap(text.c_str(), text.size(), action, actionLength);
    }
    BRM_TRY(Define(text.c_str(), text.size(), 0));
    // The action is a statement of its own, which may continue on the lines after it.
    wmemmove(line, line + at, length - at + 1);
    reader.SetLineLength(length - at);
    BRM_TRY(reader.ContinueExpression(ContinueContext::Normal));
    return OneLineBody(reader.Line(), reader.LineLength());
}

bool HotkeyAwaitingBody() { return !s_awaiting.empty(); }

// Opens a body function for the waiting hotkeys. The caller adds its lines.
Status StartHotkeyBody() {
    UserFunc* func = nullptr;
    BRM_TRY(DefineHotkeyFunction(&func));
    Attach(func);
    return Status::Ok;
}

// A function takes over the waiting hotkeys only if it can be called with exactly one argument: at
// most one required parameter, and at least one parameter or a variadic one.
Status TakeOverHotkeys(UserFunc* func) {
    if (func->MinParams() > 1) return ReportLoadErrorMsg(Msg::HotkeyFuncParams, func->Name());
    if (!func->MaxParams() && !func->IsVariadic()) return ReportLoadErrorMsg(Msg::MissingRequiredParam, func->Name());
    Attach(func);
    return Status::Ok;
}

Status CheckHotkeyBodyAtEnd() {
    if (!s_awaiting.empty()) return ReportLoadErrorMsg(Msg::HotkeyMissingBrace);
    return Status::Ok;
}

Status DefineHotIf(const Char* expression, size_t length) {
    // An empty expression clears the criterion, so hotkeys after it have none.
    if (!length) {
        SetLoadCriterion(nullptr);
        return Status::Ok;
    }
    // The same expression text reuses its criterion without defining another function.
    if (HotkeyCriterion* existing = FindCriterion(expression, length)) {
        SetLoadCriterion(existing);
        return Status::Ok;
    }
    std::wstring statement(expression, length);
    UserFunc* func = nullptr;
    BRM_TRY(DefineHotkeyFunction(&func));
    // The expression becomes the body's return statement, so calling the function evaluates it.
    BRM_TRY(ParseStatement(statement.data(), statement.size(), LineAction::Return));
    BRM_TRY(AddLine(LineAction::BlockEnd));
    func->bodyEnd = g_script.lastLine;
    HotkeyCriterion* criterion = AddCriterion(expression, length, func);
    if (!criterion) return ReportLoadErrorMsg(Msg::OutOfMemory);
    SetLoadCriterion(criterion);
    return Status::Ok;
}

}  // namespace brm
