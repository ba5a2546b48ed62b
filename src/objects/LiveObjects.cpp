// The test build's count of live script objects: which objects made after start-up are still alive when the
// exit sequence has released everything it releases, reported on standard error by kind. Linked only into
// the test programs (BrindlemarTest.exe, BrindlemarSetupTest.exe): the shipped ones never carry it.
//
// What counts as a leak: an object born after start-up made the built-in classes and the loader made the
// script's functions and classes (those live for the whole run by design), still alive at the end. The
// native function objects a name makes on first use are kept for the run as well, so they are left out.
// A Closure that survives sits in a cycle through captured variables, which reference counting cannot
// end; such survivors are named on a line of their own ("closure-cycle objects") so that the test runner
// can tell them from objects that some path of the interpreter forgot to release.
#include "objects/LiveObjects.h"
#include <windows.h>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include "objects/Func.h"
#include "objects/ObjectBase.h"

namespace brm {

namespace {

// Held by pointer and never destroyed: objects still die while the C runtime runs its exit-time
// destructors, after which a static set would be gone.
std::unordered_set<ObjectBase*>& Live() {
    static auto* live = new std::unordered_set<ObjectBase*>();
    return *live;
}
bool s_counting = false;

void Born(ObjectBase* object) {
    if (s_counting) Live().insert(object);
}

void Died(ObjectBase* object) {
    if (s_counting) Live().erase(object);
}

void RunStarts() {
    Live().clear();
    s_counting = true;
}

void WriteLine(const std::wstring& line) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void ReportKinds(const wchar_t* heading, const std::map<std::wstring, int>& kinds) {
    if (kinds.empty()) return;
    std::wstring line = std::wstring(L"brindlemar: ") + heading + L": ";
    bool first = true;
    for (const auto& [kind, count] : kinds) {
        if (!first) line += L", ";
        first = false;
        line += kind + L" " + std::to_wstring(count);
    }
    WriteLine(line + L"\n");
}

void ExitEnds() {
    if (!s_counting) return;
    s_counting = false;  // naming a survivor must not count anything it makes or drops
    std::map<std::wstring, int> leaked, cycles;
    for (ObjectBase* object : Live()) {
        Func* func = object->AsFunc();
        if (func && func->IsBuiltIn()) continue;
        const wchar_t* kind = object->TypeName();
        ++(dynamic_cast<Closure*>(object) ? cycles : leaked)[*kind ? kind : L"(unnamed)"];
    }
    ReportKinds(L"leaked objects", leaked);
    ReportKinds(L"closure-cycle objects", cycles);
}

const LiveObjectHooks kHooks = {Born, Died, RunStarts, ExitEnds};

// Installed before start-up runs (static initialisation precedes the entry point).
struct Install {
    Install() { g_liveObjectHooks = &kHooks; }
} s_install;

}  // namespace

}  // namespace brm
