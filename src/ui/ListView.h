// ListView: the rows and columns of a Gui's ListView control, the column records that steer header-click
// sorting, and the sort itself.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>
#include "expr/ValueToken.h"

namespace brm {

class GuiControlType;

enum class LvSortType : uint8_t { Text = 0, Integer = 1, Float = 2 };
enum class LvCaseMode : uint8_t { Off = 0, On = 1, Locale = 2, Logical = 3 };

// How a header click on one column sorts.
struct ListViewColumn {
    LvSortType sortType = LvSortType::Text;
    bool noSort = false;
    LvCaseMode caseMode = LvCaseMode::Off;
    bool oneDirection = false;      // "Uni"
    bool prefersDescending = false; // "Desc"
};

// What a ListView keeps beside its window.
struct ListViewState {
    static constexpr int kMaxColumns = 200;
    std::vector<ListViewColumn> columns;  // one record a column, in column order
    int sortedColumn = -1;
    bool sortedAscending = true;
    int rowCountHint = 0;  // from the "Count" option; 0 once sent
};

// Adds the ListView's methods to Gui.ListView's prototype; after the control classes exist.
Status BindListViewMembers();
// The initial items of a new ListView: columns with those titles.
Status AddListViewColumns(GuiControlType* control, const ValueToken& items, int paramIndex);
// The "Count" option: the rows a ListView expects, told to the control at the next Add or Insert.
void SetListViewCountHint(GuiControlType* control, int rows);
// A click on the header of a 0-based column: sorts by it unless header clicks may not sort.
void ListViewHeaderClick(GuiControlType* control, int column);

}  // namespace brm
