// TreeView: the items of a Gui's TreeView control, found by their ids (the items' handles).
#pragma once
#include "expr/ValueToken.h"

namespace brm {

// Adds the TreeView's methods to Gui.TreeView's prototype; after the control classes exist.
Status BindTreeViewMembers();

}  // namespace brm
