// The manual documents every built-in a script can name: each function, variable and class, and each class's
// own methods, properties and static members (nested classes included); and no entry names something gone.
// The documented names come from the names file tools/make-manual writes (the `manual` target).
#include <gtest/gtest.h>
#include <cstdio>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include "objects/BuiltInTables.h"
#include "objects/ClassId.h"
#include "objects/Object.h"
#include "startup/BuiltInBinder.h"

namespace brm::test {
namespace {

struct Item {
    std::string spelled;
    std::set<std::string> kinds;  // a member may be reachable as more than one kind (a property also callable)
};
// Keyed by the lower-case name: script names are case-insensitive, so one entry serves every spelling.
using Items = std::map<std::string, Item>;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Built-in names are ASCII identifiers; anything else shows up as '?' and so fails the comparison loudly.
std::string Narrow(const wchar_t* name) {
    std::string s;
    for (; *name; ++name) s += *name < 0x80 ? static_cast<char>(*name) : '?';
    return s;
}

void Add(Items& items, const std::string& name, const char* kind) {
    Item& item = items[Lower(name)];
    if (item.spelled.empty()) item.spelled = name;
    item.kinds.insert(kind);
}

bool IsClassObject(Object* o) {
    if (!o) return false;
    Property* p = o->FindOwnProp(L"Prototype");
    return p && p->kind == PropKind::Object;
}

// A class's own prototype members, its static members, and its nested classes (static members holding a
// class), recursively. Left out are the two data properties every class and prototype carries: `Prototype`
// and `__Class`, which the guide to classes describes once rather than forty times.
void AddClass(Items& items, const std::string& name, Object* cls) {
    Add(items, name, "class");
    Property* protoProp = cls->FindOwnProp(L"Prototype");
    Object* proto = AsObject(protoProp->object);
    for (int i = 0; proto && i < proto->OwnPropCount(); ++i) {
        Property& p = proto->OwnPropAt(i);
        std::string member = Narrow(p.name);
        if (member == "__Class") continue;
        std::string full = name + "." + member;
        if (p.IsDynamic()) {
            if (p.desc->method) Add(items, full, "method");
            if (p.desc->getter || p.desc->setter) Add(items, full, "property");
        } else {
            Add(items, full, "property");
        }
    }
    for (int i = 0; i < cls->OwnPropCount(); ++i) {
        Property& p = cls->OwnPropAt(i);
        std::string member = Narrow(p.name);
        if (member == "Prototype") continue;
        std::string full = name + "." + member;
        if (p.kind == PropKind::Object && IsClassObject(AsObject(p.object))) {
            AddClass(items, full, AsObject(p.object));
        } else if (p.IsDynamic()) {
            if (p.desc->method) Add(items, full, "static method");
            if (p.desc->getter || p.desc->setter) Add(items, full, "static property");
        } else {
            Add(items, full, "static property");
        }
    }
}

// Everything a script can name. Every row of the function tables is bound by its name (exec/GlobalVars.cpp
// FindGlobal) and every variable row as "A_" + its name, so no row is left out.
Items BuiltIns() {
    Items items;
    EXPECT_EQ(BindBuiltIns(), Status::Ok);
    for (const auto& row : g_builtIns.functions) Add(items, Narrow(row.name), "function");
    for (const auto& row : g_builtIns.typed) Add(items, Narrow(row.name), "function");
    for (const auto& row : g_builtIns.variables) Add(items, "A_" + Narrow(row.name), "variable");
    // Not table rows, yet written like the rest: the command-line parse makes A_Args an ordinary global
    // holding the script's arguments (startup/CommandLine.cpp), and IsSet(var) is an operator the compiler
    // turns into a test of the variable itself, so that an unset variable is never read.
    Add(items, "A_Args", "variable");
    Add(items, "IsSet", "function");
    static const struct {
        ClassId id;
        const wchar_t* name;
    } kClasses[] = {
#define BRM_MANUAL_CLASS_ROW(id, name, parent) {ClassId::id, name},
        BRM_BUILTIN_CLASSES(BRM_MANUAL_CLASS_ROW)
#undef BRM_MANUAL_CLASS_ROW
    };
    for (const auto& c : kClasses) {
        Object* cls = BuiltInClass(c.id);
        EXPECT_NE(cls, nullptr) << Narrow(c.name);
        if (cls) AddClass(items, Narrow(c.name), cls);
    }
    return items;
}

// The names file, by its Linux path as the build wrote it: Wine shows the root of the Linux file system as Z:.
Items Documented(bool& found) {
    Items items;
    std::wstring path = L"Z:";
    for (const char* c = BRM_MANUAL_NAMES; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    FILE* f = _wfopen(path.c_str(), L"rb");
    found = f != nullptr;
    if (!f) return items;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t tab = s.find('\t');
        if (tab == std::string::npos) continue;
        Item& item = items[Lower(s.substr(tab + 1))];
        item.spelled = s.substr(tab + 1);
        item.kinds.insert(s.substr(0, tab));
    }
    fclose(f);
    return items;
}

// A class's constructor: scripts write `Gui(...)` or `[...]`, and the class's own entry shows that call, so
// the static `X.Call` and `X.__New` need no entry of their own (one is still welcome). An instance method
// named Call (a function object's) is no constructor and needs its entry.
bool CoveredByClassEntry(const std::string& lowerName, const Item& item, const Items& documented) {
    size_t dot = lowerName.rfind('.');
    if (dot == std::string::npos) return false;
    std::string member = lowerName.substr(dot + 1);
    if (!(member == "call" && item.kinds.count("static method")) && member != "__new") return false;
    auto owner = documented.find(lowerName.substr(0, dot));
    return owner != documented.end() && owner->second.kinds.count("class");
}

class ManualTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_builtIns = BuiltIns();
        s_documented = Documented(s_found);
    }
    static Items s_builtIns;
    static Items s_documented;
    static bool s_found;
};
Items ManualTest::s_builtIns;
Items ManualTest::s_documented;
bool ManualTest::s_found = false;

TEST_F(ManualTest, EveryBuiltInHasAnEntry) {
    ASSERT_TRUE(s_found) << "no names file at " << BRM_MANUAL_NAMES << " (built by the manual target)";
    std::string missing;
    int count = 0;
    for (const auto& [key, item] : s_builtIns) {
        if (s_documented.count(key) || CoveredByClassEntry(key, item, s_documented)) continue;
        missing += "\n  " + *item.kinds.begin() + "\t" + item.spelled;
        ++count;
    }
    EXPECT_EQ(count, 0) << count << " built-in(s) without an entry in docs/reference/*.txt:" << missing;
}

TEST_F(ManualTest, EveryEntryNamesABuiltInOfItsKind) {
    ASSERT_TRUE(s_found) << "no names file at " << BRM_MANUAL_NAMES << " (built by the manual target)";
    std::string stale, kinds, spelling;
    for (const auto& [key, item] : s_documented) {
        auto real = s_builtIns.find(key);
        const std::string& kind = *item.kinds.begin();
        if (real == s_builtIns.end()) {
            stale += "\n  " + kind + "\t" + item.spelled;
            continue;
        }
        if (!real->second.kinds.count(kind)) {
            std::string actual;
            for (const auto& k : real->second.kinds) actual += (actual.empty() ? "" : " or ") + k;
            kinds += "\n  " + item.spelled + ": documented as " + kind + ", is a " + actual;
        }
        if (item.spelled != real->second.spelled)
            spelling += "\n  " + item.spelled + ": spelled " + real->second.spelled + " by the program";
    }
    EXPECT_EQ(stale, "") << "entries naming no built-in (stale pages):" << stale;
    EXPECT_EQ(kinds, "") << "entries of the wrong kind:" << kinds;
    EXPECT_EQ(spelling, "") << "entries spelled otherwise than the program names them:" << spelling;
}

}  // namespace
}  // namespace brm::test
