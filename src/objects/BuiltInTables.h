// The tables of built-in functions and variables the loader binds names against. Each folder owns the list of
// what it implements; the binder at the top hands every list here once, at start-up, and the merged tables are
// what FindBuiltInFunc, FindTypedFunc and FindBuiltInVar search.
#pragma once
#include <cstddef>
#include <span>
#include "objects/BuiltInFunctions.h"
#include "objects/BuiltInVars.h"
#include "objects/MdFunc.h"

namespace brm {

// One folder's rows, each span sorted by name in A-to-Z-folded order (checked where the rows are written).
struct BuiltInList {
    std::span<const BuiltInFuncDef> functions;  // classic routines
    std::span<const MdFuncDef> typed;
    std::span<const BuiltInVarDef> variables;   // names without "A_"
};

// The language core's own rows (objects/, exec/ and runtime/).
BuiltInList CoreBuiltIns();
std::span<const BuiltInFuncDef> CoreClassicRows();
std::span<const MdFuncDef> CoreTypedRows();
std::span<const BuiltInVarDef> CoreVariableRows();

// Merges the lists into the searched tables; binding again replaces nothing (the first binding stays).
// False when two lists name the same function or variable: a fault of the build, which start-up reports.
bool BindBuiltInTables(std::span<const BuiltInList> lists);

// The merged tables; empty before BindBuiltInTables.
struct BoundTables {
    std::span<const BuiltInFuncDef> functions;
    std::span<const MdFuncDef> typed;
    std::span<const BuiltInVarDef> variables;
};
extern BoundTables g_builtIns;

}  // namespace brm
