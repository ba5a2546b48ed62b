// The contents of the simple list controls: Add, Delete and Choose of DDL, ComboBox, ListBox and Tab,
// UseTab of a Tab control and SetFormat of a DateTime control.
#include <commctrl.h>
#include <cwchar>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "objects/Array.h"
#include "ui/GuiControl.h"
#include "ui/GuiLayout.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"

namespace brm {

namespace {

enum ListMemberId : uint8_t { kListAdd, kListChoose, kListDelete, kUseTab, kSetFormat };

// Every type other than DDL, ComboBox and ListBox is counted as a Tab control.
int ItemCount(GuiControlType* c) {
    switch (c->m_type) {
    case GuiCtl::DDL: case GuiCtl::ComboBox: return static_cast<int>(SendMessageW(c->m_hwnd, CB_GETCOUNT, 0, 0));
    case GuiCtl::ListBox: return static_cast<int>(SendMessageW(c->m_hwnd, LB_GETCOUNT, 0, 0));
    default: return static_cast<int>(SendMessageW(c->m_hwnd, TCM_GETITEMCOUNT, 0, 0));
    }
}

}  // namespace

Status GuiControlType::ListMember(CallResult& result, int identity, int, ValueToken** params, int paramCount) {
    if (!m_gui || !m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    Char buffer[kScratchChars];
    switch (identity) {
    case kListAdd: {
        // Add with the argument omitted does nothing, and anything other than an Array is
        // rejected.
        if (ParamOmitted(params, paramCount, 0)) return Status::Ok;
        ValueToken items = ParamValue(*params[0]);
        if (items.symbol != SymObject || !dynamic_cast<Array*>(items.object)) return RaiseParamTypeError(0, L"Array", items);
        BRM_TRY(AddListItems(this, *params[0], 0));
        // New tabs can change the rows a Tab control needs, so its pages are refitted and the
        // selected page's controls are shown.
        if (IsTab()) {
            FitTab3Pages(m_gui, this);
            ShowTabPage(this);
        }
        return Status::Ok;
    }
    case kListDelete: {
        // Delete with no argument empties the control. For a Tab control, the page display is then
        // updated for the empty control.
        if (ParamOmitted(params, paramCount, 0)) {
            switch (m_type) {
            case GuiCtl::DDL: case GuiCtl::ComboBox: SendMessageW(m_hwnd, CB_RESETCONTENT, 0, 0); break;
            case GuiCtl::ListBox: SendMessageW(m_hwnd, LB_RESETCONTENT, 0, 0); break;
            default: SendMessageW(m_hwnd, TCM_DELETEALLITEMS, 0, 0); break;
            }
            if (IsTab()) ShowTabPage(this);
            return Status::Ok;
        }
        int64_t position = 0;
        BRM_TRY(ParamInt(params, paramCount, 0, position));
        // Positions are 1-based, so 0 and negative numbers raise an error. The rest are passed to
        // the control as 0-based indexes.
        if (position < 1) return RaiseParamError(0, ParamValue(*params[0]));
        const WPARAM i = static_cast<WPARAM>(position - 1);
        switch (m_type) {
        case GuiCtl::DDL: case GuiCtl::ComboBox: SendMessageW(m_hwnd, CB_DELETESTRING, i, 0); break;
        case GuiCtl::ListBox: SendMessageW(m_hwnd, LB_DELETESTRING, i, 0); break;
        default:
            SendMessageW(m_hwnd, TCM_DELETEITEM, i, 0);
            // Deleting the selected tab leaves no selection, so the first remaining tab, if any,
            // becomes selected before the pages are refitted and shown.
            if (SendMessageW(m_hwnd, TCM_GETCURSEL, 0, 0) < 0 && ItemCount(this) > 0) SendMessageW(m_hwnd, TCM_SETCURSEL, 0, 0);
            FitTab3Pages(m_gui, this);
            ShowTabPage(this);
            break;
        }
        return Status::Ok;
    }
    case kListChoose: {
        ValueToken v = ParamValue(*params[0]);
        // Objects are rejected. Other values go to Choose, and a false result from it raises a
        // parameter error.
        if (v.symbol == SymObject) return RaiseParamTypeError(0, L"String", v);
        if (!Choose(v, false)) return RaiseParamError(0, v);
        return Status::Ok;
    }
    case kUseTab: {
        GuiType* gui = m_gui;
        // The Tab control new controls leave is sized to what it holds.
        if (gui->m_currentTab && gui->m_currentTab != this && gui->m_currentTab->m_gui) AutoSizeTab(gui, gui->m_currentTab);
        // An omitted argument, 0 or an empty string all stop adding controls to any tab. If this
        // control was the current one, it is autosized first.
        if (ParamOmitted(params, paramCount, 0)) {
            if (gui->m_currentTab == this) AutoSizeTab(gui, this);
            gui->m_currentTab = nullptr;
            gui->m_currentPage = 0;
            return Status::Ok;
        }
        ValueToken v = ParamValue(*params[0]);
        // The second argument, when given and true, makes a name lookup exact.
        const bool exact = !ParamOmitted(params, paramCount, 1) && TokenToBool(ParamValue(*params[1]));
        int page = -1;
        if (TokenIsNumeric(v) == NumericKind::Integer) {
            int64_t n = TokenToInt64(v);
            if (n == 0) {
                if (gui->m_currentTab == this) AutoSizeTab(gui, this);
                gui->m_currentTab = nullptr;
                gui->m_currentPage = 0;
                return Status::Ok;
            }
            // Only 1 to 256 map to a page (0 to 255, which fits the uint8 page field). Any other
            // integer leaves page at -1 and raises an error.
            if (n >= 1 && n <= 256) page = static_cast<int>(n - 1);
        } else {
            const Char* name = TokenToString(v, buffer);
            if (!*name) {
                if (gui->m_currentTab == this) AutoSizeTab(gui, this);
                gui->m_currentTab = nullptr;
                gui->m_currentPage = 0;
                return Status::Ok;
            }
            // A name is looked up among the tabs, and a lookup that finds none leaves page
            // negative.
            page = FindTab(name, exact);
        }
        if (page < 0) return RaiseParamError(0, v);
        gui->m_currentTab = this;
        gui->m_currentPage = static_cast<uint8_t>(page);
        return Status::Ok;
    }
    case kSetFormat: {
        const Char* format;
        BRM_TRY(ParamText(params, paramCount, 0, buffer, format));
        // An empty format and "ShortDate" both mean neither style bit is set.
        const bool shortDate = !*format || CompareFoldAZ(format, L"ShortDate") == 0;
        const bool longDate = CompareFoldAZ(format, L"LongDate") == 0, time = CompareFoldAZ(format, L"Time") == 0;
        if (shortDate || longDate || time) {
            // Both format bits are cleared before one is set, so moving from Time to ShortDate
            // does not keep the time style.
            LONG style = GetWindowLongW(m_hwnd, GWL_STYLE) & ~(DTS_LONGDATEFORMAT | DTS_TIMEFORMAT);
            if (longDate) style |= DTS_LONGDATEFORMAT;
            if (time) style |= DTS_TIMEFORMAT;
            SetWindowLongW(m_hwnd, GWL_STYLE, style);
            // No format string: the control goes back to the one its style names.
            SendMessageW(m_hwnd, DTM_SETFORMATW, 0, 0);
        } else {
            // Any other text is used as a custom display format.
            SendMessageW(m_hwnd, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format));
        }
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return Status::Ok;
    }
    }
    (void)result;
    // Identities not handled here are reported as NotHandled.
    return Status::NotHandled;
}

}  // namespace brm
