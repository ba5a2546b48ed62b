// StatusBar: the parts of a Gui's status bar, their texts and icons.
#pragma once
#include "expr/ValueToken.h"

namespace brm {

// Adds SetText, SetParts and SetIcon to Gui.StatusBar's prototype; after the control classes exist.
Status BindStatusBarMembers();

}  // namespace brm
