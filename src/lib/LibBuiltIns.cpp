// The built-in functions and variables implemented in lib/, handed to the binder at the top; each list is
// sorted by name (A-to-Z fold), which the binder's merge relies on.
#include "lib/LibBuiltIns.h"
#include "objects/BuiltInTables.h"
#include "base/SortedTable.h"
#include "lib/DateFunctions.h"
#include "lib/Format.h"
#include "lib/IniFile.h"
#include "lib/Launch.h"
#include "lib/MathFunctions.h"
#include "lib/RegEx.h"
#include "lib/Registry.h"
#include "lib/Sort.h"
#include "lib/StringFunctions.h"
#include "lib/Timestamp.h"

namespace brm {

namespace {

// Each row pairs a name with a function whose C++ signature spells out its own parameters through
// Opt, Out and StrRet types, unlike the classic rows below, which state their argument counts
// themselves.
constexpr MdFuncDef kTypedRows[] = {
    BRM_MD_ROW(L"DateAdd", BifDateAdd),
    BRM_MD_ROW(L"DateDiff", BifDateDiff),
    BRM_MD_ROW(L"IniDelete", BifIniDelete),
    BRM_MD_ROW(L"IniRead", BifIniRead),
    BRM_MD_ROW(L"IniWrite", BifIniWrite),
    BRM_MD_ROW(L"Run", BifRun),
    BRM_MD_ROW(L"RunAs", BifRunAs),
    BRM_MD_ROW(L"StrSplit", BifStrSplit),
};
// The check runs at compile time, so a row inserted out of order stops the build instead of
// reaching the binder's merge.
static_assert(IsSortedByName(kTypedRows), "rows must be sorted in A-to-Z-folded order");

// The third and fourth fields bound the argument count: BifMod reads params[0] and params[1]
// unchecked, which Mod's 2, 2 allows, while Round's 1, 2 is why BifRound tests for a second
// argument. The fifth is the identity a shared function reads to tell its names apart, as ACos 1
// and ASin 0 choose acos or asin. The braces list parameter positions counted from 1: RunWait's
// {4} is the fourth argument, which BifRunWait takes as an output variable.
constexpr BuiltInFuncDef kClassicRows[] = {
    {L"Abs", BifAbs, 1, 1, 0, {}},
    {L"ACos", BifASinACos, 1, 1, 1, {}},
    {L"ASin", BifASinACos, 1, 1, 0, {}},
    {L"ATan", BifATan, 1, 1, 0, {}},
    {L"Ceil", BifFloorCeil, 1, 1, 1, {}},
    {L"Chr", BifChr, 1, 1, 0, {}},
    {L"Cos", BifCos, 1, 1, 0, {}},
    {L"Exp", BifExp, 1, 1, 0, {}},
    {L"Floor", BifFloorCeil, 1, 1, 0, {}},
    {L"Format", BifFormat, 1, kVariadic, 0, {}},
    {L"FormatTime", BifFormatTime, 0, 2, 0, {}},
    {L"InStr", BifInStr, 2, 5, 0, {}},
    {L"IsAlnum", BifIsType, 1, 2, 7, {}},
    {L"IsAlpha", BifIsType, 1, 2, 8, {}},
    {L"IsDigit", BifIsType, 1, 1, 5, {}},
    {L"IsFloat", BifIsType, 1, 1, 3, {}},
    {L"IsInteger", BifIsType, 1, 1, 2, {}},
    {L"IsLower", BifIsType, 1, 2, 10, {}},
    {L"IsNumber", BifIsType, 1, 1, 1, {}},
    {L"IsSpace", BifIsType, 1, 1, 11, {}},
    {L"IsTime", BifIsType, 1, 1, 4, {}},
    {L"IsUpper", BifIsType, 1, 2, 9, {}},
    {L"IsXDigit", BifIsType, 1, 1, 6, {}},
    {L"Ln", BifSqrtLog, 1, 1, 2, {}},
    {L"Log", BifSqrtLog, 1, 1, 1, {}},
    {L"LTrim", BifTrim, 1, 2, 1, {}},
    {L"Max", BifMinMax, 1, kVariadic, 1, {}},
    {L"Min", BifMinMax, 1, kVariadic, 0, {}},
    {L"Mod", BifMod, 2, 2, 0, {}},
    {L"Ord", BifOrd, 1, 1, 0, {}},
    {L"Random", BifRandom, 0, 2, 0, {}},
    {L"RegCreateKey", BifRegistry, 0, 1, 2, {}},
    {L"RegDelete", BifRegistry, 0, 2, 3, {}},
    {L"RegDeleteKey", BifRegistry, 0, 1, 4, {}},
    {L"RegExMatch", BifRegEx, 2, 4, 0, {3}},
    {L"RegExReplace", BifRegEx, 2, 6, 1, {4}},
    {L"RegRead", BifRegistry, 0, 3, 0, {}},
    {L"RegWrite", BifRegistry, 1, 4, 1, {}},
    {L"Round", BifRound, 1, 2, 0, {}},
    {L"RTrim", BifTrim, 1, 2, 2, {}},
    {L"RunWait", BifRunWait, 1, 4, 0, {4}},
    {L"Sin", BifSin, 1, 1, 0, {}},
    {L"Sort", BifSort, 1, 3, 0, {}},
    {L"SplitPath", BifSplitPath, 1, 6, 0, {2, 3, 4, 5, 6}},
    {L"Sqrt", BifSqrtLog, 1, 1, 0, {}},
    {L"StrCompare", BifStrCompare, 2, 3, 0, {}},
    {L"StrLen", BifStrLen, 1, 1, 0, {}},
    {L"StrLower", BifStrCase, 1, 1, 0, {}},
    {L"StrPtr", BifStrPtr, 1, 1, 0, {}},
    {L"StrReplace", BifStrReplace, 2, 6, 0, {5}},
    {L"StrTitle", BifStrCase, 1, 1, 2, {}},
    {L"StrUpper", BifStrCase, 1, 1, 1, {}},
    {L"SubStr", BifSubStr, 2, 3, 0, {}},
    {L"Tan", BifTan, 1, 1, 0, {}},
    {L"Trim", BifTrim, 1, 2, 0, {}},
    {L"VerCompare", BifVerCompare, 2, 2, 0, {}},
};
// Under the fold "LTrim" follows "Log" because "LT" sorts after "LO", and "Round", "RTrim",
// "RunWait" run "RO", "RT", "RU".
static_assert(IsSortedByName(kClassicRows), "rows must be sorted in A-to-Z-folded order");

// All four loop-registry variables share GetLoopRegVar as their first routine.
constexpr BuiltInVarDef kVariableRows[] = {
    {L"LoopRegKey", {GetLoopRegVar, nullptr}},
    {L"LoopRegName", {GetLoopRegVar, nullptr}},
    {L"LoopRegTimeModified", {GetLoopRegVar, nullptr}},
    {L"LoopRegType", {GetLoopRegVar, nullptr}},
};
static_assert(IsSortedByName(kVariableRows), "rows must be sorted in A-to-Z-folded order");

}  // namespace

// The three tables are namespace-scope constants, so whatever the list keeps of them outlives this
// call, and every call yields the same list.
BuiltInList LibBuiltIns() {
    BuiltInList list;
    list.typed = kTypedRows;
    list.functions = kClassicRows;
    list.variables = kVariableRows;
    return list;
}

}  // namespace brm
