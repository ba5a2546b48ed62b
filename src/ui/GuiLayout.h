// GuiLayout: the control-option words, the positioning grammar (x/y/w/h, p, s, m and + forms, rows,
// sections, margins, DPI scaling) and the creation of a control's window.
#pragma once
#include <windows.h>
#include "expr/ValueToken.h"
#include "ui/GuiControl.h"

namespace brm {

class GuiType;

// Gui.Add and the Add<Type> methods: the new control in result. text is the Text parameter (null when
// omitted), textParam its 0-based position for parameter errors.
Status AddControl(GuiType* gui, CallResult& result, GuiCtl type, const Char* options, const ValueToken* text, int textParam);

// A control's Opt: the option words applied to an existing control (positions are ignored).
Status ApplyControlOptions(GuiControlType* control, const Char* options);

// The window property of a Tab3 control that holds the dialog its pages' controls live in.
constexpr const wchar_t* kTab3DialogProp = L"brm_dlg";
// Fits a Tab3 control's page dialog to the control's display area (after the control moved or grew).
void FitTab3Pages(GuiType* gui, GuiControlType* tab);

// Shows the controls of a Tab control's selected page and hides those of its other pages.
void ShowTabPage(GuiControlType* tab);

// Fills a list control (DDL, ComboBox, ListBox, Tab) with the items of an Array (or one text).
Status AddListItems(GuiControlType* control, const ValueToken& items, int paramIndex);

}  // namespace brm
