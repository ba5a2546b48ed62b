// GuiEvents: handler registration (OnEvent, OnNotify, OnCommand), the Gui-event message the window
// procedure posts, and its dispatch as a pseudo-thread from the message loop.
#pragma once
#include <windows.h>
#include <cstdint>
#include "ui/GuiControl.h"

namespace brm {

class GuiType;

// Posted to the Gui window: wParam = control index << 16 | detail << 8 | event; lParam event data.
constexpr UINT kGuiEventMessage = 0x414;

// The event code of a name (any case), 0 when it is none.
int GuiEventCode(const Char* name);

// OnEvent / OnNotify / OnCommand of a Gui (control null) or a control; params are the member's own.
Status RegisterHandler(GuiType* gui, GuiControlType* control, HandlerKind kind, ValueToken** params, int paramCount);

bool HasHandler(const GuiHandlerList& list, int code, HandlerKind kind = HandlerKind::Event);

// Posts the event for a control (index) or the Gui (kNoControl) when a handler for it exists.
void PostGuiEvent(GuiType* gui, uint32_t index, int event, int detail, LPARAM data);

// Calls the OnNotify handlers of a control at once; true with the result when one answered.
bool CallNotifyHandlers(GuiType* gui, GuiControlType* control, NMHDR* header, LRESULT& answer);

// Keeps the styles that some events need (SS_NOTIFY, BS_NOTIFY, WS_EX_ACCEPTFILES) in step with the handlers.
void UpdateNotifyStyles(GuiType* gui, GuiControlType* control);

// The window procedure's control notifications: WM_COMMAND codes, WM_NOTIFY (true with the answer when
// an OnNotify handler gave one), and the scroll messages of sliders and up-down controls.
void GuiControlNotify(GuiType* gui, uint32_t index, UINT code, LPARAM lParam);
bool GuiControlNotifyEx(GuiType* gui, uint32_t index, NMHDR* header, LRESULT& answer);
void GuiControlScroll(GuiType* gui, uint32_t index, UINT code);

// The message loop's step for Gui windows: a Gui-event message starts its thread; keyboard messages of a
// Gui window go through the dialog manager (Tab, Escape, the default button). True when handled.
bool GuiMessageStep(MSG& msg);

}  // namespace brm
