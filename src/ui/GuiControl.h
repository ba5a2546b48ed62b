// GuiControlType: the native layout of Gui.Control objects (one standard Windows control of a Gui), the
// control types and the event codes their handlers are registered for.
#pragma once
#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "objects/Object.h"

namespace brm {

class GuiType;
struct ListViewState;
struct ListViewStateFree { void operator()(ListViewState* state) const; };  // in ui/ListView.cpp

enum class GuiCtl : uint8_t {
    None, Text, Pic, GroupBox, Button, CheckBox, Radio, DDL, ComboBox, ListBox, ListView, TreeView, Edit,
    DateTime, MonthCal, Hotkey, UpDown, Slider, Progress, Tab, Tab2, Tab3, ActiveX, Link, Custom, StatusBar,
    Count
};

// The events OnEvent accepts; Command is internal (an OnCommand handler's WM_COMMAND code).
enum GuiEvent : uint8_t {
    kEvNone, kEvDropFiles, kEvClose, kEvEscape, kEvSize, kEvContextMenu, kEvChange, kEvClick, kEvDoubleClick,
    kEvColClick, kEvItemCheck, kEvItemSelect, kEvItemFocus, kEvItemExpand, kEvItemEdit, kEvFocus, kEvLoseFocus,
    kEvCommand,
};

enum class HandlerKind : uint8_t { Event = 0, Notify = 1, Command = 2 };

// One entry of a Gui's or a control's handler list: a function object, or a method of the event sink.
struct GuiHandler {
    Ref<IObject> callback;
    std::wstring method;
    int32_t code;  // the event, or the notification code of OnNotify/OnCommand
    HandlerKind kind;
    uint8_t maxThreads = 1;
    uint8_t running = 0;
};
using GuiHandlerList = std::vector<GuiHandler>;

// A control's index stands for "no control" where an index is expected, and for the Gui itself in events.
constexpr uint32_t kNoControl = 11000;
// The background of a control: its Gui's colour, the system's default, or transparent.
constexpr COLORREF kUseGuiColor = static_cast<COLORREF>(-1);
constexpr COLORREF kSystemColor = 0xFF000000;
constexpr COLORREF kTransparent = 0xFE000000;
constexpr uint8_t kNoTab = 255;

class GuiControlType : public Object {
public:
    static GuiControlType* Create(GuiCtl type);

    Status Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);
    // Add, Delete and Choose of the list controls, UseTab and SetFormat.
    Status ListMember(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

    // The Gui is gone (destroyed or released): the object stays, every member now fails.
    void Detach() {
        m_gui = nullptr;
        m_hwnd = nullptr;
    }
    bool IsList() const { return m_type == GuiCtl::DDL || m_type == GuiCtl::ComboBox || m_type == GuiCtl::ListBox || IsTab(); }
    bool IsTab() const { return m_type == GuiCtl::Tab || m_type == GuiCtl::Tab2 || m_type == GuiCtl::Tab3; }
    bool IsMultiLineEdit() const { return m_type == GuiCtl::Edit && (GetWindowLongW(m_hwnd, GWL_STYLE) & ES_MULTILINE); }

    // Value and Text by the control's type, into the result; Submit reads Value.
    Status GetValue(CallResult& result, bool forSubmit);
    Status SetValue(const ValueToken& value);
    Status GetText(CallResult& result);
    Status SetText(const ValueToken& value);
    // Selects the list item (or tab) whose text matches (every match in a multi-select ListBox); false
    // when none does. exact: the whole text, as the setters want (which also replace a multi-selection);
    // otherwise the beginning, as Choose does.
    bool ChooseText(const Char* text, bool exact);
    // Selects by 1-based position (0: none); false when out of range. clearFirst: a multi-select ListBox
    // drops its other selections first.
    bool ChoosePosition(int64_t position, bool clearFirst = false);
    // Choose and the setters of list controls: a number is a position, any other value an item's text.
    bool Choose(const ValueToken& value, bool exact);
    bool IsMultiSelect() const;
    // The 0-based tab whose text matches, or -1.
    int FindTab(const Char* text, bool exact) const;

    GuiType* m_gui = nullptr;  // a plain pointer: the Gui clears it in every control when it goes
    HWND m_hwnd = nullptr;
    GuiCtl m_type;
    std::wstring m_name;
    GuiHandlerList m_handlers;
    uint8_t m_tabIndex = kNoTab;  // the Tab control (by tab-control number) and page this control is on
    uint8_t m_tabPage = 0;
    uint8_t m_tabNumber = kNoTab;  // a Tab control's own number
    COLORREF m_backColor = kUseGuiColor;
    HBRUSH m_brush = nullptr;
    COLORREF m_textColor = CLR_DEFAULT;
    bool m_altSubmit = false;
    bool m_invert = false;
    bool m_wantTab = false;
    bool m_internalChange = false;  // the script set Value: the Change notification it causes is not an event
    std::unique_ptr<ListViewState, ListViewStateFree> m_listView;  // a ListView's column records and sort state

protected:
    GuiControlType(IObject* base, GuiCtl type) : Object(base), m_type(type) {}
    ~GuiControlType() override;
};

// Registers the Gui and Gui.Control classes; start-up calls it before the class tree is built.
void RegisterGuiClasses();
// Makes Gui.Control, Gui.List and the class of each control type, as members of the Gui class.
Status BindControlClasses(Object* guiClass);
// The prototype of a control type's class (Gui.Button, ...); null before the class tree exists.
Object* ControlPrototype(GuiCtl type);
// "Text", "Button", ... as the control's Type property gives it.
const Char* ControlTypeName(GuiCtl type);

}  // namespace brm
