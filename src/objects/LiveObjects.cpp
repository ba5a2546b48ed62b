// The test build's count of live script objects: which objects made after start-up are still alive, and
// no longer reachable, when the exit sequence has released everything it releases; reported on standard
// error by kind. Linked only into the test programs (BrindlemarTest.exe, BrindlemarSetupTest.exe): the
// shipped ones never carry it.
//
// What counts as a leak: an object born after start-up still alive at the end that nothing permanent
// reaches. Permanent are the objects alive when the script starts to run (built-in classes and prototypes,
// the loader's functions, the script's classes) and the native function objects a name makes on first use;
// what they hold (a class's static Map, say) is reachable for the whole run, not leaked. So is what the exit
// abandons on purpose: the thrown values of the threads it cuts short, and the objects their events hold
// (the Gui and control of the handler that called ExitApp). Reachability is followed through
// property tables, Array elements, Map keys and values, and the captured variables of closures; a holder
// of another kind hides nothing, so what only it holds is named (a false alarm, never a missed leak).
// A Closure that reaches itself again through the captured variables of its call or of an enclosing one
// (two closures of nested calls stored in each other's variables, say) sits in a cycle that reference
// counting cannot end and that the language leaves alive by design. Such a closure and what it holds are
// named on a line of their own ("closure-cycle objects"), so that the test runner can tell them from objects
// that some path of the interpreter forgot to release.
#include "objects/LiveObjects.h"
#include <windows.h>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>
#include "expr/Var.h"
#include "objects/Array.h"
#include "objects/Func.h"
#include "objects/Map.h"
#include "objects/ObjectBase.h"

namespace brm {

namespace {

// Held by pointer and never destroyed: objects still die while the C runtime runs its exit-time
// destructors, after which a static set would be gone.
std::unordered_set<ObjectBase*>& Live() {
    static auto* live = new std::unordered_set<ObjectBase*>();
    return *live;
}
std::unordered_set<ObjectBase*>& Permanent() {
    static auto* permanent = new std::unordered_set<ObjectBase*>();
    return *permanent;
}
bool s_running = false;
bool s_reporting = false;

void Born(ObjectBase* object) {
    if (!s_reporting) (s_running ? Live() : Permanent()).insert(object);
}

void Died(ObjectBase* object) {
    if (s_reporting) return;
    Live().erase(object);
    Permanent().erase(object);
}

void RunStarts() { s_running = true; }

bool IsPermanent(ObjectBase* object) {
    if (Permanent().count(object)) return true;
    Func* func = object->AsFunc();
    return func && func->IsBuiltIn();
}

// The objects o holds, as far as the common containers show them.
template <class Visit>
void ForEachHeld(IObject* o, Visit visit) {
    Object* object = dynamic_cast<Object*>(o);
    if (!object) return;
    if (IObject* base = object->GetBase()) visit(base);
    for (int i = 0; i < object->OwnPropCount(); ++i) {
        const Property& p = object->OwnPropAt(i);
        if (p.kind == PropKind::Object) {
            visit(p.object);
        } else if (p.kind == PropKind::Dynamic) {
            for (IObject* f : {p.desc->getter, p.desc->setter, p.desc->method})
                if (f) visit(f);
        }
    }
    if (auto* closure = dynamic_cast<Closure*>(object)) {
        for (const CapturedVars* r = closure->Captured(); r && r->refCount >= 0; r = r->outer)
            for (int32_t i = 0; i < r->count; ++i)
                if ((r->vars[i].m_attrib & VarAttribObject) && r->vars[i].m_type != VarTypeAlias)
                    visit(r->vars[i].m_object);
    } else if (auto* array = dynamic_cast<Array*>(object)) {
        for (uint32_t i = 0; i < array->Length(); ++i)
            if (array->ItemAt(i).kind == PropKind::Object) visit(array->ItemAt(i).object);
    } else if (auto* map = dynamic_cast<Map*>(object)) {
        for (uint32_t i = 0; i < map->Count(); ++i) {
            MapEntry* e = map->EntryAt(i);
            if (e->kind == MapKeyKind::Object) visit(e->keyObject);
            if (e->value.kind == PropKind::Object) visit(e->value.object);
        }
    }
}

// The survivors that something permanent holds, directly or through others.
std::unordered_set<IObject*> ReachedFromPermanent(IObject* const* roots, int count) {
    std::unordered_set<IObject*> reached;
    std::vector<IObject*> work;
    auto visit = [&](IObject* o) {
        if (reached.insert(o).second) work.push_back(o);
    };
    for (ObjectBase* root : Permanent()) visit(root);
    for (int i = 0; i < count; ++i) visit(roots[i]);
    while (!work.empty()) {
        IObject* o = work.back();
        work.pop_back();
        ForEachHeld(o, visit);
    }
    return reached;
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

// The survivors in a closure cycle: each Closure that reaches itself, with everything it reaches.
std::unordered_set<IObject*> InClosureCycles(const std::unordered_set<IObject*>& survivors) {
    std::unordered_set<IObject*> inCycles;
    for (IObject* o : survivors) {
        if (!dynamic_cast<Closure*>(o) || inCycles.count(o)) continue;
        std::unordered_set<IObject*> reached;
        std::vector<IObject*> work{o};
        while (!work.empty()) {
            IObject* next = work.back();
            work.pop_back();
            ForEachHeld(next, [&](IObject* held) {
                if (survivors.count(held) && reached.insert(held).second) work.push_back(held);
            });
        }
        if (reached.count(o)) inCycles.insert(reached.begin(), reached.end());
    }
    return inCycles;
}

void ExitEnds(IObject* const* roots, int count) {
    if (!s_running || s_reporting) return;
    s_reporting = true;  // naming a survivor must not count anything it makes or drops
    const std::unordered_set<IObject*> reached = ReachedFromPermanent(roots, count);
    std::unordered_set<IObject*> survivors;
    for (ObjectBase* object : Live())
        if (!IsPermanent(object) && !reached.count(object)) survivors.insert(object);
    const std::unordered_set<IObject*> inCycles = InClosureCycles(survivors);
    std::map<std::wstring, int> leaked, cycles;
    for (IObject* object : survivors) {
        const wchar_t* kind = object->TypeName();
        ++(inCycles.count(object) ? cycles : leaked)[*kind ? kind : L"(unnamed)"];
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
