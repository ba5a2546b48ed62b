// Merging the folders' sorted lists of built-ins into the tables the loader searches by binary search.
#include "objects/BuiltInTables.h"
#include <cstdlib>
#include <cwchar>
#include <vector>
#include "base/SortedTable.h"

namespace brm {

BoundTables g_builtIns;

namespace {

template <class Row>
int CompareRows(const Row& a, const Row& b) {
    return CompareFoldAZ(a.name, wcslen(a.name), b.name, wcslen(b.name));
}

// Merges the sorted spans into one sorted array that lives for the rest of the run. False on two rows of
// one name (across lists; each list is checked at compile time where it is written) or out of memory.
template <class Row, class Pick>
bool Merge(std::span<const BuiltInList> lists, Pick pick, std::span<const Row>& out) {
    size_t total = 0;
    for (const BuiltInList& list : lists)
        total += pick(list).size();
    Row* rows = static_cast<Row*>(malloc(sizeof(Row) * (total ? total : 1)));
    if (!rows)
        return false;
    std::vector<size_t> at(lists.size(), 0);
    for (size_t n = 0; n < total; ++n) {
        const Row* best = nullptr;
        size_t from = 0;
        for (size_t i = 0; i < lists.size(); ++i) {
            std::span<const Row> rowsOf = pick(lists[i]);
            if (at[i] < rowsOf.size() && (!best || CompareRows(rowsOf[at[i]], *best) < 0)) {
                best = &rowsOf[at[i]];
                from = i;
            }
        }
        if (n && CompareRows(rows[n - 1], *best) == 0) {
            free(rows);
            return false;
        }
        rows[n] = *best;
        ++at[from];
    }
    out = std::span<const Row>(rows, total);
    return true;
}

}  // namespace

BuiltInList CoreBuiltIns() {
    BuiltInList list;
    list.functions = CoreClassicRows();
    list.typed = CoreTypedRows();
    list.variables = CoreVariableRows();
    return list;
}

bool BindBuiltInTables(std::span<const BuiltInList> lists) {
    if (!g_builtIns.typed.empty())
        return true;
    BoundTables bound;
    if (!Merge<BuiltInFuncDef>(lists, [](const BuiltInList& l) { return l.functions; }, bound.functions) ||
        !Merge<MdFuncDef>(lists, [](const BuiltInList& l) { return l.typed; }, bound.typed) ||
        !Merge<BuiltInVarDef>(lists, [](const BuiltInList& l) { return l.variables; }, bound.variables))
        return false;
    g_builtIns = bound;
    return true;
}

}  // namespace brm
