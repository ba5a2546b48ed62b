// Gui objects: the window class and procedure, the Gui list and lifetime, the window's members. Options
// and Show are in GuiOptions.cpp, controls are added in GuiLayout.cpp, events dispatched in GuiEvents.cpp.
#include "ui/GuiWindow.h"
#include <shellapi.h>
#include <commctrl.h>
#include <cwchar>
#include <new>
#include "base/ColorText.h"
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "objects/Enumerator.h"
#include "objects/NativeClass.h"
#include "runtime/MessageLoop.h"
#include "runtime/MessageMonitor.h"
#include "runtime/PseudoThread.h"
#include "runtime/Exit.h"
#include "runtime/ShellHooks.h"
#include "base/ProcessInfo.h"
#include "base/ScriptHost.h"
#include "base/Version.h"
#include "system/ControlLookup.h"
#include "system/WindowSearch.h"
#include "ui/GuiEvents.h"
#include "ui/GuiFont.h"
#include "ui/GuiLayout.h"
#include "ui/GuiParams.h"
#include "ui/Picture.h"

namespace brm {

// Stays zero until RegisterGuiWindowClass succeeds. After that it stops a second registration, and
// FromWindow compares a window's class atom against it.
ATOM g_guiClassAtom = 0;

namespace {

constexpr const Char* kGuiClassName = kGuiWindowClass;
// Head and tail of a doubly linked list of Guis. New appends each Gui once its window exists, and
// Unlink removes it. DestroyAll and RebuildAccelerators walk the list from s_first through m_next.
GuiType* s_first = nullptr;
GuiType* s_last = nullptr;

// Identities that Member switches on. An Add<Type> method gets kAddFirst plus its GuiCtl value,
// and Member gets the type back by subtracting kAddFirst.
enum GuiMember : uint8_t {
    kNew, kAdd, kBackColor, kDestroy, kEnum, kFlash, kFocusedCtrl, kGetClientPos, kGetPos, kHide, kHwnd, kItem,
    kMarginX, kMarginY, kMaximize, kMenuBar, kMinimize, kMove, kName, kOnEvent, kOpt, kRestore, kSetFont, kShow,
    kSubmit, kTitle, kAddFirst = 100,  // + GuiCtl: the Add<Type> methods
};

// Every row routes through MemberThunk to GuiType::Member with its identity. The lo and hi numbers
// match the parameter indexes Member reads: __New takes 0–3 (options, title, event sink) and Opt
// exactly one.
#define BRM_GUI_ROW(name, id, kind, lo, hi) {name, MemberThunk<GuiType, &GuiType::Member>, id, MemberKind::kind, lo, hi}
// An Add<Type> method takes up to two parameters, options and text. Two names can map to one type,
// as AddDDL/AddDropDownList and AddPic/AddPicture do.
#define BRM_GUI_ADD(name, type) BRM_GUI_ROW(name, kAddFirst + static_cast<int>(GuiCtl::type), Method, 0, 2)
// Rows are listed in case-insensitive alphabetical order, with the underscore names before the
// letters.
const ObjectMemberDef kGuiMembers[] = {
    BRM_GUI_ROW(L"__Enum", kEnum, Method, 0, 1),
    BRM_GUI_ROW(L"__Item", kItem, ReadOnlyProperty, 1, 1),
    BRM_GUI_ROW(L"__New", kNew, Method, 0, 3),
    BRM_GUI_ROW(L"Add", kAdd, Method, 1, 3),
    BRM_GUI_ADD(L"AddActiveX", ActiveX),
    BRM_GUI_ADD(L"AddButton", Button),
    BRM_GUI_ADD(L"AddCheckBox", CheckBox),
    BRM_GUI_ADD(L"AddComboBox", ComboBox),
    BRM_GUI_ADD(L"AddCustom", Custom),
    BRM_GUI_ADD(L"AddDateTime", DateTime),
    BRM_GUI_ADD(L"AddDDL", DDL),
    BRM_GUI_ADD(L"AddDropDownList", DDL),
    BRM_GUI_ADD(L"AddEdit", Edit),
    BRM_GUI_ADD(L"AddGroupBox", GroupBox),
    BRM_GUI_ADD(L"AddHotkey", Hotkey),
    BRM_GUI_ADD(L"AddLink", Link),
    BRM_GUI_ADD(L"AddListBox", ListBox),
    BRM_GUI_ADD(L"AddListView", ListView),
    BRM_GUI_ADD(L"AddMonthCal", MonthCal),
    BRM_GUI_ADD(L"AddPic", Pic),
    BRM_GUI_ADD(L"AddPicture", Pic),
    BRM_GUI_ADD(L"AddProgress", Progress),
    BRM_GUI_ADD(L"AddRadio", Radio),
    BRM_GUI_ADD(L"AddSlider", Slider),
    BRM_GUI_ADD(L"AddStatusBar", StatusBar),
    BRM_GUI_ADD(L"AddTab", Tab),
    BRM_GUI_ADD(L"AddTab2", Tab2),
    BRM_GUI_ADD(L"AddTab3", Tab3),
    BRM_GUI_ADD(L"AddText", Text),
    BRM_GUI_ADD(L"AddTreeView", TreeView),
    BRM_GUI_ADD(L"AddUpDown", UpDown),
    BRM_GUI_ROW(L"BackColor", kBackColor, ReadWriteProperty, 0, 0),
    BRM_GUI_ROW(L"Destroy", kDestroy, Method, 0, 0),
    BRM_GUI_ROW(L"Flash", kFlash, Method, 0, 1),
    BRM_GUI_ROW(L"FocusedCtrl", kFocusedCtrl, ReadOnlyProperty, 0, 0),
    BRM_GUI_ROW(L"GetClientPos", kGetClientPos, Method, 0, 4),
    BRM_GUI_ROW(L"GetPos", kGetPos, Method, 0, 4),
    BRM_GUI_ROW(L"Hide", kHide, Method, 0, 0),
    BRM_GUI_ROW(L"Hwnd", kHwnd, ReadOnlyProperty, 0, 0),
    BRM_GUI_ROW(L"MarginX", kMarginX, ReadWriteProperty, 0, 0),
    BRM_GUI_ROW(L"MarginY", kMarginY, ReadWriteProperty, 0, 0),
    BRM_GUI_ROW(L"Maximize", kMaximize, Method, 0, 0),
    BRM_GUI_ROW(L"MenuBar", kMenuBar, ReadWriteProperty, 0, 0),
    BRM_GUI_ROW(L"Minimize", kMinimize, Method, 0, 0),
    BRM_GUI_ROW(L"Move", kMove, Method, 0, 4),
    BRM_GUI_ROW(L"Name", kName, ReadWriteProperty, 0, 0),
    BRM_GUI_ROW(L"OnEvent", kOnEvent, Method, 2, 3),
    BRM_GUI_ROW(L"Opt", kOpt, Method, 1, 1),
    BRM_GUI_ROW(L"Restore", kRestore, Method, 0, 0),
    BRM_GUI_ROW(L"SetFont", kSetFont, Method, 0, 2),
    BRM_GUI_ROW(L"Show", kShow, Method, 0, 1),
    BRM_GUI_ROW(L"Submit", kSubmit, Method, 0, 1),
    BRM_GUI_ROW(L"Title", kTitle, ReadWriteProperty, 0, 0),
};
#undef BRM_GUI_ADD
#undef BRM_GUI_ROW

// Declared ahead because RegisterGuiWindowClass stores its address before the definition further
// down.
LRESULT CALLBACK GuiWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A visible-Gui count for the persistence test, kept in step with the self-references.
void CountVisible(int delta) { g_visibleGuis += delta; }

}  // namespace

// --- Class, list and lifetime ---

bool RegisterGuiWindowClass() {
    // Returning early also keeps the queue message handler and the message filter from being
    // registered a second time.
    if (g_guiClassAtom) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = GuiWindowProc;
    // The extra window bytes are what DefDlgProcW needs, and GuiWindowProc hands unhandled
    // messages to DefDlgProcW.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(159));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one is the Win32 convention for using a system colour as a class
    // background brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kGuiClassName;
    g_guiClassAtom = RegisterClassExW(&wc);
    if (g_guiClassAtom) {
        // A Gui event's message starts its thread; a key of a Gui window goes through the dialog manager.
        RegisterQueueMessage(kGuiEventMessage, [](MSG& msg) {
            // GuiMessageStep returning true means the message started a thread; anything else is
            // left for other handlers.
            return GuiMessageStep(msg) ? QueueAnswer::LaunchedThread : QueueAnswer::NotMine;
        });
        RegisterMessageFilter(GuiMessageStep);
        // The common control classes used by ListView, DateTime, Link and Tab controls are
        // initialised once, together with the class registration.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_LINK_CLASS | ICC_TAB_CLASSES};
        InitCommonControlsEx(&icc);
    }
    return g_guiClassAtom != 0;
}

GuiType::GuiType(IObject* base) : Object(base) {}

// With nothrow, a failed allocation yields null instead of throwing, and the factory in
// RegisterGuiClasses passes that null on.
GuiType* GuiType::Create() { return new (std::nothrow) GuiType(BuiltInPrototype(ClassId::Gui)); }

// Order matters: the window and controls go first (this may already have unlinked the Gui), then
// Unlink, which does nothing on an unlinked Gui, then the held references and handles. A sink
// equal to this was never AddRef'd in New, so it is not released.
GuiType::~GuiType() {
    DestroyWindowAndControls();
    Unlink();
    if (m_sink && m_sink != this) m_sink->Release();
    if (m_menuBar) m_menuBar->Release();
    if (m_accelerators) DestroyAcceleratorTable(m_accelerators);
    if (m_brush) DeleteObject(m_brush);
}

GuiType* GuiType::First() { return s_first; }

void GuiType::RebuildAccelerators() {
    for (GuiType* gui = s_first; gui; gui = gui->m_next)
        if (gui->m_menuBar) gui->RebuildOwnAccelerators();
}

void GuiType::RebuildOwnAccelerators() {
    // The new table is built before the old one is destroyed. With no menu bar, fresh is null, so
    // removing the bar also drops the accelerators.
    HACCEL fresh = m_menuBar ? g_shellHooks.menuAccelerators(m_menuBar) : nullptr;
    if (m_accelerators) DestroyAcceleratorTable(m_accelerators);
    m_accelerators = fresh;
}

void GuiType::DestroyAll() {
    // Each pass takes the current head until the list is empty. Progress depends on every pass
    // removing that head.
    while (GuiType* gui = s_first) {
        gui->AddRef();  // destroying drops the window's own reference: the object must outlive the call
        gui->DestroyWindowAndControls();
        // DestroyWindowAndControls returns at once when m_hwnd is null or m_destroying is set,
        // which would leave this Gui at the head. Unlinking it here still ends the loop.
        if (s_first == gui) gui->Unlink();  // never twice round for a Gui that had no window left to destroy
        gui->Release();
    }
}

GuiType* GuiType::FromWindow(HWND hwnd) {
    // A window of another class, or one created before the class was registered, never maps to a
    // Gui.
    if (!hwnd || !g_guiClassAtom || GetClassLongW(hwnd, GCW_ATOM) != g_guiClassAtom) return nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // GWLP_USERDATA only holds a GuiType pointer in this process, so a window of another process
    // is rejected even if its class atom matches. After DestroyWindowAndControls the user data is
    // zero, and the result is null.
    if (pid != GetCurrentProcessId()) return nullptr;
    return reinterpret_cast<GuiType*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void GuiType::Unlink() {
    // A Gui with no neighbours that is not the head is not in the list, so a repeated Unlink is
    // harmless. A sole member (no neighbours but it is s_first) goes on and leaves both s_first
    // and s_last null.
    if (!m_prev && !m_next && s_first != this) return;
    (m_prev ? m_prev->m_next : s_first) = m_next;
    (m_next ? m_next->m_prev : s_last) = m_prev;
    m_prev = m_next = nullptr;
}

// Falls back to 96 when the process has no positive screen DPI recorded.
int GuiType::DpiNow() { return g_process.screenDpi > 0 ? g_process.screenDpi : 96; }

void GuiType::EnsureMargins() {
    // A negative lfHeight holds the character height, so its absolute value is used either way.
    const LOGFONTW& lf = FontInfo(m_font);
    int height = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
    // Only unset margins are filled, so values assigned through MarginX/MarginY stay. For a
    // 16-pixel font, MulDiv gives 16*90/96 = 15 and 16*54/96 = 9.
    if (m_marginX == kMarginUnset) m_marginX = MulDiv(height, 90, 96);
    if (m_marginY == kMarginUnset) m_marginY = MulDiv(height, 54, 96);
}

void GuiType::UpdateVisibility() {
    // The Gui holds one reference to itself while its window is visible, so a shown Gui with no
    // other references stays alive. g_visibleGuis counts those Guis. Changes happen only on a
    // transition, so repeated calls never stack references.
    bool visible = m_hwnd && IsWindowVisible(m_hwnd);
    m_visible = visible;
    if (visible && !m_selfReferenced) {
        m_selfReferenced = true;
        CountVisible(1);
        AddRef();
    } else if (!visible && m_selfReferenced) {
        m_selfReferenced = false;
        CountVisible(-1);
        Release();  // may end this object: nothing follows
    }
}

void GuiType::HideWindow() {
    if (!m_hwnd) return;
    ShowWindow(m_hwnd, SW_HIDE);
    UpdateVisibility();
}

// Exits only when the script is running, no thread is active, no exit is under way, and
// IsPersistent reports false. Destroy and the default Close path call it after the Gui stops being
// visible.
void GuiType::ExitIfIdle() {
    if (g_script.running && !g_threadCount && !g_script.exitInProgress && !IsPersistent())
        ExitWithReason(ExitReason::Exit, g_script.exitCode);
}

void GuiType::DestroyWindowAndControls(WindowGoing going) {
    // m_destroying guards against re-entry while the window and controls are torn down. A Gui
    // without a window has nothing to do.
    if (!m_hwnd || m_destroying) return;
    m_destroying = true;
    HWND hwnd = m_hwnd;
    if (m_statusBar && m_statusBar->m_hwnd) {
        // The parts' icons are the status bar's own; the control does not destroy them.
        int parts = static_cast<int>(SendMessageW(m_statusBar->m_hwnd, SB_GETPARTS, 0, 0));
        for (int i = 0; i < parts; ++i)
            if (HICON icon = reinterpret_cast<HICON>(SendMessageW(m_statusBar->m_hwnd, SB_GETICON, i, 0))) DestroyIcon(icon);
    }
    for (GuiControlType* c : m_controls)
        if (c->m_type == GuiCtl::Pic && c->m_hwnd) FreeControlPicture(c);  // a static control never frees it
    // WindowGoing::Yes comes from WM_DESTROY, where the system is already destroying the window.
    // Only in the No case is it hidden and destroyed here.
    if (going == WindowGoing::No) ShowWindow(hwnd, SW_HIDE);
    SetMenu(hwnd, nullptr);  // the MenuBar object keeps its menu
    // The user data is cleared before DestroyWindow, so messages sent during destruction reach
    // GuiWindowProc with no Gui and go to DefDlgProcW, and FromWindow returns null from here on.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    for (GuiControlType* c : m_controls)
        if (c->m_hwnd) SetWindowLongPtrW(c->m_hwnd, GWLP_USERDATA, 0);
    if (going == WindowGoing::No) DestroyWindow(hwnd);
    m_hwnd = nullptr;
    Unlink();
    // Swapping into a local leaves m_controls empty while Detach and Release run, so code reached
    // from them sees a Gui with no controls.
    std::vector<GuiControlType*> controls;
    controls.swap(m_controls);
    m_statusBar = nullptr;
    m_currentTab = nullptr;
    for (GuiControlType* c : controls) {
        c->Detach();
        c->Release();
    }
    // Dialogs stop naming this window as owner once it is gone.
    if (g_thread->dialogOwner == hwnd) g_thread->dialogOwner = nullptr;
    // m_hadWindow stays true, so a later __New on this object still raises InvalidUsage.
    m_destroying = false;
    m_visible = false;
    // This drops the visible self-reference, as UpdateVisibility does, for a window that went away
    // while shown.
    if (m_selfReferenced) {
        m_selfReferenced = false;
        CountVisible(-1);
        Release();  // may end this object: nothing follows
    }
}

uint32_t GuiType::IndexOf(const GuiControlType* control) const {
    // A linear search that returns kNoControl when the control is not in this Gui.
    for (uint32_t i = 0; i < m_controls.size(); ++i)
        if (m_controls[i] == control) return i;
    return kNoControl;
}

uint32_t GuiType::FindControl(HWND hwnd) const {
    // Walks from the given window up through its parents, so a child inside a control (such as the
    // edit box of a combo box) resolves to that control. The walk stops at the Gui window itself.
    for (HWND h = hwnd; h && h != m_hwnd; h = GetParent(h)) {
        int id = GetDlgCtrlID(h);
        // A control's ID is its index plus kControlIdOffset, so an ID of kControlIdOffset + 3
        // means index 3. The slot's m_hwnd must also match, so a foreign child that happens to
        // have such an ID is not taken.
        if (id >= static_cast<int>(kControlIdOffset)) {
            uint32_t index = static_cast<uint32_t>(id) - kControlIdOffset;
            if (index < m_controls.size() && m_controls[index]->m_hwnd == h) return index;
        }
        // A window without WS_CHILD is top level; the walk stops there instead of crossing into
        // another window's hierarchy.
        if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return kNoControl;
}

GuiControlType* GuiType::FindControlByRef(const ValueToken& ref) {
    ValueToken v = ParamValue(ref);
    // An integer is taken as a window handle. Any other value is matched as text, in this order:
    // control name (case-folded A–Z), then ClassNN, then exact window text.
    if (v.symbol == SymInteger) {
        uint32_t i = FindControl(reinterpret_cast<HWND>(static_cast<uintptr_t>(v.valueInt64)));
        return ControlAt(i);
    }
    Char buffer[kScratchChars];
    const Char* name = TokenToString(v, buffer);
    // An empty reference matches nothing, which also keeps unnamed controls from matching an empty
    // name.
    if (!*name) return nullptr;
    for (GuiControlType* c : m_controls)
        if (!c->m_name.empty() && CompareFoldAZ(c->m_name.c_str(), name) == 0) return c;
    Char classNN[300];
    for (GuiControlType* c : m_controls)
        if (ControlClassNN(c->m_hwnd, classNN, 300) && CompareFoldAZ(classNN, name) == 0) return c;
    for (GuiControlType* c : m_controls)
        if (WindowText(c->m_hwnd) == name) return c;
    return nullptr;
}

Status GuiType::New(ValueToken** params, int paramCount) {
    // Each Gui gets one window. Once it has had one, even after Destroy, __New raises.
    if (m_hadWindow) return RaiseMsg(ClassId::Error, Msg::InvalidUsage);
    Char buffers[2][kScratchChars];
    const Char* options;
    const Char* title;
    BRM_TRY(ParamText(params, paramCount, 0, buffers[0], options));
    BRM_TRY(ParamText(params, paramCount, 1, buffers[1], title));
    std::wstring optionsCopy = options;
    bool lastFound = false;
    // -1 means the options did not mention owning dialogs; 0 or 1 clears or sets this window as
    // the dialog owner.
    int ownDialogs = -1;
    BRM_TRY(ApplyWindowOptions(optionsCopy.c_str(), lastFound, ownDialogs));
    if (!ParamOmitted(params, paramCount, 2)) {
        ValueToken sink = ParamValue(*params[2]);
        if (sink.symbol != SymObject) return RaiseParamTypeError(2, L"Object", sink);
        m_sink = sink.object;
        // The sink is AddRef'd only when it is another object. A Gui that is its own sink would
        // otherwise hold a reference to itself that nothing releases.
        if (m_sink != this) m_sink->AddRef();
    }
    m_controls.reserve(1000);
    // With the title omitted, the caption is the script name, or kVersionBanner when the script
    // has no name.
    std::wstring caption = ParamOmitted(params, paramCount, 1) ? (g_script.scriptName.empty() ? std::wstring(kVersionBanner) : g_script.scriptName)
                                                              : std::wstring(title);
    if (!RegisterGuiWindowClass()) return RaiseOSErrorCode(GetLastError());
    // Created at 0,0 with zero size, using the style and extended style that ApplyWindowOptions
    // left in m_style and m_exStyle.
    HWND hwnd = CreateWindowExW(m_exStyle, kGuiClassName, caption.c_str(), m_style, 0, 0, 0, 0, m_owner, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return RaiseOSErrorCode(GetLastError());
    m_hwnd = hwnd;
    m_hadWindow = true;
    // This pointer is how GuiWindowProc and FromWindow find the Gui. Messages that arrive before
    // this line go to DefDlgProcW.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HICON icon = g_shellHooks.windowIcon();
    // Falls back to the class icon when the shell hook supplies no window icon.
    if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICON));
    if (icon) {
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    if (lastFound) SetLastFoundWindow(hwnd);
    if (ownDialogs >= 0) g_thread->dialogOwner = ownDialogs ? hwnd : nullptr;
    // The Gui joins the list only after its window exists, so every listed Gui has had a window.
    m_prev = s_last;
    (s_last ? s_last->m_next : s_first) = this;
    s_last = this;
    return Status::Ok;
}

// --- Members ---

Status GuiType::Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount) {
    Char buffers[2][kScratchChars];
    const Char* text[2];
    // __New is the only member allowed before a window exists. After Destroy, every other member
    // raises GuiNoWindow.
    if (identity == kNew) return New(params, paramCount);
    if (!m_hwnd) return RaiseMsg(ClassId::Error, Msg::GuiNoWindow);
    if (identity >= kAddFirst) {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        std::wstring options = text[0];
        // The last argument is the index of the text parameter: 1 for Add<Type>, 2 for Add, where
        // the type name comes first.
        return AddControl(this, result, static_cast<GuiCtl>(identity - kAddFirst), options.c_str(),
                          ParamOmitted(params, paramCount, 1) ? nullptr : params[1], 1);
    }
    switch (identity) {
    case kAdd: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        BRM_TRY(ParamText(params, paramCount, 1, buffers[1], text[1]));
        GuiCtl type = GuiCtl::None;
        // Each type name is compared case-insensitively, starting from type 1, and the last match
        // wins. DropDownList and Picture are accepted as extra spellings.
        for (int t = 1; t < static_cast<int>(GuiCtl::Count); ++t)
            if (CompareFoldAZ(text[0], ControlTypeName(static_cast<GuiCtl>(t))) == 0) type = static_cast<GuiCtl>(t);
        if (CompareFoldAZ(text[0], L"DropDownList") == 0) type = GuiCtl::DDL;
        if (CompareFoldAZ(text[0], L"Picture") == 0) type = GuiCtl::Pic;
        if (type == GuiCtl::None) return RaiseMsg(ClassId::ValueError, Msg::InvalidControlType, text[0]);
        std::wstring options = text[1];
        return AddControl(this, result, type, options.c_str(), ParamOmitted(params, paramCount, 2) ? nullptr : params[2], 2);
    }
    case kDestroy:
        DestroyWindowAndControls();
        ExitIfIdle();
        return Status::Ok;
    case kHide:
        HideWindow();
        return Status::Ok;
    case kMinimize:
    case kMaximize:
    case kRestore:
        // A minimize, maximize or restore can show a hidden window, so the visibility
        // self-reference is recomputed.
        ShowWindow(m_hwnd, identity == kMinimize ? SW_MINIMIZE : identity == kMaximize ? SW_MAXIMIZE : SW_RESTORE);
        UpdateVisibility();
        return Status::Ok;
    case kFlash: {
        // An omitted parameter means flash on.
        bool blink = ParamOmitted(params, paramCount, 0) || TokenToBool(ParamValue(*params[0]));
        FlashWindow(m_hwnd, blink);
        return Status::Ok;
    }
    case kGetPos:
    case kGetClientPos: {
        RECT r;
        if (identity == kGetPos) {
            GetWindowRect(m_hwnd, &r);
        } else {
            GetClientRect(m_hwnd, &r);
            // Maps the client rectangle to screen coordinates, so GetClientPos reports where the
            // client area starts on screen.
            MapWindowPoints(m_hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
        }
        // Positions stay raw pixels; only width and height go through Unscale.
        const int64_t values[4] = {r.left, r.top, Unscale(r.right - r.left), Unscale(r.bottom - r.top)};
        // Each value is stored only when the caller passed a variable at that position. Omitted
        // outputs are skipped.
        for (int i = 0; i < 4; ++i) BRM_TRY(ParamOutInt(params, paramCount, i, values[i]));
        return Status::Ok;
    }
    case kMove: {
        RECT r;
        GetWindowRect(m_hwnd, &r);
        // A child Gui is positioned in its parent's client coordinates. MoveWindow expects those,
        // so the current rectangle is converted to match.
        if (m_isChild) MapWindowPoints(nullptr, GetParent(m_hwnd), reinterpret_cast<POINT*>(&r), 2);
        int64_t v[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        for (int i = 0; i < 4; ++i) {
            bool given;
            int64_t n = 0;
            BRM_TRY(ParamInt(params, paramCount, i, n, &given));
            // An omitted value keeps the current pixel value. A given width or height goes through
            // Scale, while x and y are used as given.
            if (given) v[i] = i < 2 ? n : Scale(static_cast<int>(n));
        }
        MoveWindow(m_hwnd, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]), TRUE);
        return Status::Ok;
    }
    case kOnEvent:
        // A null control makes this a handler on the Gui itself, not on one of its controls.
        return RegisterHandler(this, nullptr, HandlerKind::Event, params, paramCount);
    case kOpt: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        std::wstring options = text[0];
        bool lastFound = false;
        int ownDialogs = -1;
        BRM_TRY(ApplyWindowOptions(options.c_str(), lastFound, ownDialogs));
        if (lastFound) SetLastFoundWindow(m_hwnd);
        if (ownDialogs >= 0) g_thread->dialogOwner = ownDialogs ? m_hwnd : nullptr;
        return Status::Ok;
    }
    case kSetFont: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        BRM_TRY(ParamText(params, paramCount, 1, buffers[1], text[1]));
        // Font and colour are resolved into copies, so a failing ResolveFont leaves the Gui's font
        // and text colour unchanged.
        COLORREF color = m_textColor;
        int index = m_font;
        BRM_TRY(ResolveFont(m_font, text[0], text[1], index, color));
        m_font = index;
        m_textColor = color;
        return Status::Ok;
    }
    case kShow: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        std::wstring options = text[0];
        return Show(options.c_str());
    }
    case kSubmit:
        // Submit hides the window unless a false value is passed.
        return Submit(result, ParamOmitted(params, paramCount, 0) || TokenToBool(ParamValue(*params[0])));
    case kEnum: {
        int64_t count = 0;
        BRM_TRY(ParamInt(params, paramCount, 0, count));
        IndexEnumerator* e = IndexEnumerator::Create(
            this,
            [](Object* target, uint32_t& position, int mode, Var* first, Var* second, StepResult& step) -> Status {
                auto* gui = static_cast<GuiType*>(target);
                if (position >= gui->ControlCount()) {
                    step = StepResult::End;
                    return Status::Ok;
                }
                GuiControlType* c = gui->ControlAt(position);
                step = StepResult::Continue;
                Var* out = mode == 1 ? first : second;
                if (mode != 1 && first) BRM_TRY(first->AssignInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(c->m_hwnd))));
                if (!out) return Status::Ok;
                c->AddRef();  // the variable takes this reference over
                return out->AssignObject(c);
            },
            static_cast<int>(count));
        if (!e) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        result.value.SetObject(e);
        return Status::Ok;
    }
    case kItem: {
        // With no match, the error carries the reference's text.
        GuiControlType* c = FindControlByRef(*params[0]);
        if (!c) {
            Char b[kScratchChars];
            return RaiseMsg(ClassId::ValueError, Msg::ControlDoesNotExist, TokenToString(ParamValue(*params[0]), b));
        }
        c->AddRef();
        result.value.SetObject(c);
        return Status::Ok;
    }
    case kHwnd:
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_hwnd)));
        return Status::Ok;
    case kTitle:
        // The title is read from the window each time, so text set outside the script is seen too.
        if (invokeKind != InvokeSet) return ResultText(result, WindowText(m_hwnd));
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        SetWindowTextW(m_hwnd, text[0]);
        return Status::Ok;
    case kName:
        if (invokeKind != InvokeSet) return ResultText(result, m_name);
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        m_name = text[0];
        return Status::Ok;
    case kFocusedCtrl: {
        // Empty when the focus is not on this Gui or any of its controls.
        GuiControlType* c = ControlAt(FindControl(GetFocus()));
        if (!c) return Status::Ok;
        c->AddRef();
        result.value.SetObject(c);
        return Status::Ok;
    }
    case kBackColor: {
        if (invokeKind != InvokeSet) {
            // The system colour reads as an empty string. Other colours read as six hex digits
            // RRGGBB, so red 255, green 128, blue 0 gives "FF8000", which fits hex[8] with its
            // terminator.
            if (m_backColor == kSystemColor) return Status::Ok;
            Char hex[8];
            swprintf(hex, 8, L"%02X%02X%02X", GetRValue(m_backColor), GetGValue(m_backColor), GetBValue(m_backColor));
            return ResultText(result, hex);
        }
        ValueToken v = ParamValue(*params[0]);
        COLORREF color;
        if (v.symbol == SymInteger) {
            // An integer is taken as 0xRRGGBB and must lie in 0–0xFFFFFF. An empty string selects
            // the system colour; other text goes to GuiColorFromText.
            if (v.valueInt64 < 0 || v.valueInt64 > 0xFFFFFF) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue);
            color = ColorFromRgb(static_cast<uint32_t>(v.valueInt64));
        } else if (v.symbol == SymObject) {
            return RaiseParamTypeError(0, L"String", v);
        } else {
            const Char* t = TokenToString(v, buffers[0]);
            if (!*t) color = kSystemColor;
            else if (!GuiColorFromText(t, kSystemColor, color)) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, t);
        }
        m_backColor = color;
        if (m_brush) DeleteObject(m_brush);
        // There is no brush for the system colour. The window is repainted only when it is
        // visible.
        m_brush = color == kSystemColor ? nullptr : CreateSolidBrush(color);
        if (IsWindowVisible(m_hwnd)) InvalidateRect(m_hwnd, nullptr, TRUE);
        return Status::Ok;
    }
    case kMarginX:
    case kMarginY: {
        // Margins are stored scaled. Reading first fills unset margins from the font and returns
        // Unscale of the stored value.
        int& margin = identity == kMarginX ? m_marginX : m_marginY;
        if (invokeKind != InvokeSet) {
            EnsureMargins();
            result.value.SetInteger(Unscale(margin));
            return Status::Ok;
        }
        int64_t n = 0;
        BRM_TRY(ParamInt(params, paramCount, 0, n));
        margin = Scale(static_cast<int>(n));
        return Status::Ok;
    }
    case kMenuBar: {
        if (invokeKind != InvokeSet) {
            // With no menu bar, the property reads as empty.
            if (m_menuBar) {
                m_menuBar->AddRef();
                result.value.SetObject(m_menuBar);
            }
            return Status::Ok;
        }
        ValueToken v = ParamValue(*params[0]);
        IObject* bar = nullptr;
        if (v.symbol == SymObject) {
            bar = v.object;
            if (!bar->IsOfType(BuiltInPrototype(ClassId::MenuBar))) return RaiseParamTypeError(0, L"MenuBar", v);
        } else if (!(v.symbol == SymString && TokenToString(v, buffers[0])[0] == 0)) {
            return RaiseParamTypeError(0, L"MenuBar", v);
        }
        HMENU handle = bar ? g_shellHooks.menuHandle(bar) : nullptr;
        if (bar && !handle) return RaiseOSErrorCode(GetLastError());
        // The window's client size stays: the frame grows or shrinks by the bar.
        RECT client;
        // The client size is taken before SetMenu, which changes the client area when a bar
        // appears or goes away.
        GetClientRect(m_hwnd, &client);
        SetMenu(m_hwnd, handle);
        // The new bar is AddRef'd before the old one is released, so assigning the same bar again
        // never frees it.
        if (bar) bar->AddRef();
        IObject* old = m_menuBar;
        m_menuBar = bar;
        if (old) old->Release();
        RebuildOwnAccelerators();
        // Skipped while m_firstShow is set. Otherwise the frame is recomputed from the saved
        // client size, with or without a menu, and only the window size changes.
        if (!m_firstShow) {
            RECT frame = client;
            AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE)), handle != nullptr,
                               static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_EXSTYLE)));
            SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return Status::Ok;
    }
    }
    // An identity not handled above is reported as NotHandled.
    return Status::NotHandled;
}

Status GuiType::Submit(CallResult& result, bool hide) {
    Object* out = Object::Create();
    if (!out) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    // The Ref frees the result object if a BRM_TRY returns early. Detach hands its reference to
    // the result.
    Ref<Object> hold(out);
    const uint32_t count = ControlCount();
    for (uint32_t i = 0; i < count; ++i) {
        GuiControlType* c = m_controls[i];
        // Only named controls become properties of the result, each under its name.
        if (c->m_name.empty()) continue;
        Char scratch[kScratchChars];
        CallResult value(scratch);
        if (c->m_type == GuiCtl::Radio) {
            // The group runs from the WS_GROUP radio at or before this one to the next WS_GROUP control.
            uint32_t first = i;
            while (first > 0 && !(GetWindowLongW(m_controls[first]->m_hwnd, GWL_STYLE) & WS_GROUP) &&
                   m_controls[first - 1]->m_type == GuiCtl::Radio)
                --first;
            uint32_t end = first + 1;
            while (end < count && m_controls[end]->m_type == GuiCtl::Radio &&
                   !(GetWindowLongW(m_controls[end]->m_hwnd, GWL_STYLE) & WS_GROUP))
                ++end;
            int named = 0;
            for (uint32_t k = first; k < end; ++k) named += !m_controls[k]->m_name.empty();
            // With exactly one named radio in the group, its value is the 1-based position of the
            // checked radio. For three radios with the second checked, that is 2. It is 0 when
            // none, or more than one, is checked.
            if (named == 1) {
                int checked = 0, position = 0;
                for (uint32_t k = first; k < end; ++k)
                    if (SendMessageW(m_controls[k]->m_hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                        ++checked;
                        position = static_cast<int>(k - first) + 1;
                    }
                value.value.SetInteger(checked == 1 ? position : 0);
            } else {
                // In a group with several named radios, each named radio reports its own state as
                // 1 or 0.
                value.value.SetInteger(SendMessageW(c->m_hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
            }
        } else {
            BRM_TRY(c->GetValue(value, true));
        }
        BRM_TRY(out->SetOwnProp(c->m_name.c_str(), value.value));
    }
    // The window is hidden only after every value is collected.
    if (hide) HideWindow();
    result.value.SetObject(hold.Detach());
    return Status::Ok;
}

// --- The window procedure ---

namespace {

// The screen rectangle of the item a list control has the focus on, for a context menu asked for from the
// keyboard; false when the control is of another type or has no such item.
bool FocusedItemRect(GuiControlType* c, RECT& r) {
    HWND h = c->m_hwnd;
    bool found = false;
    switch (c->m_type) {
    case GuiCtl::ListBox: {
        const LRESULT caret = SendMessageW(h, LB_GETCARETINDEX, 0, 0);
        // LB_GETCARETINDEX gives -1 when there is no caret item, and LB_GETITEMRECT gives LB_ERR
        // on failure.
        found = caret >= 0 && SendMessageW(h, LB_GETITEMRECT, static_cast<WPARAM>(caret), reinterpret_cast<LPARAM>(&r)) != LB_ERR;
        break;
    }
    case GuiCtl::ListView: {
        const LRESULT row = SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
        // LVM_GETITEMRECT reads which part of the row to return from r.left, so LVIR_BOUNDS must
        // be set before the call.
        r.left = LVIR_BOUNDS;
        found = row >= 0 && SendMessageW(h, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        break;
    }
    case GuiCtl::TreeView: {
        auto item = reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (item) {
            *reinterpret_cast<HTREEITEM*>(&r) = item;
            // TVM_GETITEMRECT takes the item handle in the RECT's first bytes (written above), and
            // TRUE asks for the text area only.
            found = SendMessageW(h, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)) != 0;
        }
        break;
    }
    default:
        break;
    }
    // Item rectangles arrive in the control's client coordinates and are turned into screen
    // coordinates here.
    if (found) MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return found;
}

void FillBackground(GuiType* gui, HDC dc) {
    RECT r;
    GetClientRect(gui->m_hwnd, &r);
    // Paints the whole client area with the Gui's background brush. It is only called when
    // BackBrush() is not null.
    FillRect(dc, &r, gui->BackBrush());
}

LRESULT ControlColor(GuiType* gui, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = false;
    HWND child = reinterpret_cast<HWND>(lParam);
    GuiControlType* c = gui->ControlAt(gui->FindControl(child));
    if (!c) return 0;
    HDC dc = reinterpret_cast<HDC>(wParam);
    // Edit and list-box parts never take the Gui's colour, only their own.
    const bool editLike = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    HBRUSH brush = nullptr;
    // Priority: a transparent control first, then the control's own brush, then the Gui's colour
    // for a control set to use it.
    if (c->m_backColor == kTransparent) {
        SetBkMode(dc, TRANSPARENT);
        brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    } else if (c->m_brush) {
        SetBkColor(dc, c->m_backColor);
        brush = c->m_brush;
    } else if (c->m_backColor == kUseGuiColor && gui->BackBrush() && !editLike) {
        SetBkColor(dc, gui->m_backColor);
        brush = gui->BackBrush();
    }
    // With no custom brush and no custom text colour, the message goes unhandled and GuiWindowProc
    // passes it on to DefDlgProcW.
    if (!brush && c->m_textColor == CLR_DEFAULT) return 0;
    // When only the text colour is custom, the brush comes from the default dialog handling.
    if (!brush) brush = reinterpret_cast<HBRUSH>(DefDlgProcW(gui->m_hwnd, message, wParam, lParam));
    if (c->m_textColor != CLR_DEFAULT) SetTextColor(dc, c->m_textColor);
    handled = true;
    return reinterpret_cast<LRESULT>(brush);
}

LRESULT CALLBACK GuiWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    GuiType* gui = reinterpret_cast<GuiType*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Covers messages sent during CreateWindowExW, before New stores the pointer, and those sent
    // after DestroyWindowAndControls clears it.
    if (!gui) return DefDlgProcW(hwnd, message, wParam, lParam);
    if (HaveMessageMonitors()) {
        // A message PumpMessages is dispatching was offered to the monitors already.
        if (g_thread->dispatching && g_thread->dispatchedMessage == message) {
            g_thread->dispatching = false;
        } else {
            LRESULT answer = 0;
            if (OfferToMonitors(hwnd, message, wParam, lParam, nullptr, &answer)) return answer;
        }
    }
    switch (message) {
    case kGuiEventMessage:
        // Retrieved by another message loop (a message box, a window being moved): it runs now if the
        // running thread may be interrupted, else it is dropped.
        if (g_allowInterruption && !g_menuVisible && (!g_threadCount || IsInterruptible())) {
            // The event is posted again and a nested pump is run to deliver it. When interruption
            // is not allowed, the event is lost.
            PostMessageW(hwnd, message, wParam, lParam);
            PumpMessages(-1, PumpMode::Nested);
        }
        return 0;
    case WM_CLOSE:
        // With a Close handler, the event is posted and the window stays. Without one, the window
        // is hidden and the script may exit.
        if (HasHandler(gui->m_handlers, kEvClose)) {
            PostGuiEvent(gui, kNoControl, kEvClose, 0, 0);
        } else {
            gui->HideWindow();
            GuiType::ExitIfIdle();
        }
        return 0;
    case WM_DESTROY:
        // m_destroying is set when this Gui began the destruction itself. Otherwise the window is
        // being destroyed from outside, and only the Gui's side is torn down.
        if (!gui->m_destroying) {
            {
                // The borrowed reference keeps the Gui alive while DestroyWindowAndControls drops
                // its self-reference. The scope ends before ExitIfIdle, which is static and does
                // not touch the Gui.
                Ref<GuiType> hold = Ref<GuiType>::Borrow(gui);
                gui->DestroyWindowAndControls(GuiType::WindowGoing::Yes);
            }
            GuiType::ExitIfIdle();
        }
        return 0;
    case WM_SIZE: {
        if (gui->m_statusBar && gui->m_statusBar->m_hwnd) SendMessageW(gui->m_statusBar->m_hwnd, WM_SIZE, wParam, lParam);
        // Minimized becomes -1, maximized 1 and restored 0; any other size code is passed through
        // as is. lParam carries the new client width and height.
        int detail = wParam == SIZE_MINIMIZED ? -1 : wParam == SIZE_MAXIMIZED ? 1 : wParam == SIZE_RESTORED ? 0 : static_cast<int>(wParam);
        PostGuiEvent(gui, kNoControl, kEvSize, detail, lParam);
        // break, not return, so DefDlgProcW still handles the resize.
        break;
    }
    case WM_ACTIVATE:
    case WM_SETFOCUS:
        // While minimized, activation and focus messages get no default handling.
        if (IsIconic(hwnd)) return 0;
        break;
    case WM_ERASEBKGND:
        if (gui->BackBrush()) {
            FillBackground(gui, reinterpret_cast<HDC>(wParam));
            // Returning 1 tells the system the background has been erased.
            return 1;
        }
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
        bool handled;
        LRESULT r = ControlColor(gui, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    case WM_CTLCOLORDLG:
        if (gui->BackBrush()) return reinterpret_cast<LRESULT>(gui->BackBrush());
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        auto set = [](int32_t v, LONG& target) {
            // Only sizes set explicitly replace the system's tracking limits. kSizeUnset and
            // kSizeOfFirstShow leave them as they are.
            if (v != kSizeUnset && v != kSizeOfFirstShow) target = v;
        };
        set(gui->m_minW, info->ptMinTrackSize.x);
        set(gui->m_minH, info->ptMinTrackSize.y);
        set(gui->m_maxW, info->ptMaxTrackSize.x);
        set(gui->m_maxH, info->ptMaxTrackSize.y);
        return 0;
    }
    case WM_CONTEXTMENU: {
        HWND target = reinterpret_cast<HWND>(wParam);
        // An lParam of -1 means the menu was asked for from the keyboard, with no mouse position.
        const bool keyboard = lParam == -1;
        // The coordinates are sign-extended, so positions on monitors left of or above the primary
        // one stay negative.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (!keyboard && target == hwnd) {
            POINT client = pt;
            ScreenToClient(hwnd, &client);
            RECT cr;
            GetClientRect(hwnd, &cr);
            if (!PtInRect(&cr, client)) break;  // the caption and frame are the system's
            // A right-click reported for the Gui window itself may be over a child window; the
            // visible child under the point becomes the target.
            HWND under = ChildWindowFromPointEx(hwnd, client, CWP_SKIPINVISIBLE);
            if (under && under != hwnd) target = under;
        }
        uint32_t index = target == hwnd ? kNoControl : gui->FindControl(target);
        if (keyboard) {
            HWND focus = GetFocus();
            index = gui->FindControl(focus);
            RECT r;
            GuiControlType* focused = index == kNoControl ? nullptr : gui->ControlAt(index);
            if (!focused || !FocusedItemRect(focused, r)) GetWindowRect(index == kNoControl ? hwnd : focus, &r);
            // For a keyboard request, the menu point is the left edge of the focused item, or of
            // the window, at its vertical middle plus 2. A rectangle from 100 to 120 gives y =
            // 112.
            pt = {r.left, r.top + (r.bottom - r.top) / 2 + 2};
        }
        ScreenToClient(hwnd, &pt);
        GuiControlType* c = gui->ControlAt(index);
        if ((c && HasHandler(c->m_handlers, kEvContextMenu)) || HasHandler(gui->m_handlers, kEvContextMenu)) {
            // The event goes to the Gui window with the control's index; the control's handlers run first.
            PostMessageW(hwnd, kGuiEventMessage, static_cast<WPARAM>(index << 16 | (keyboard ? 1 : 0) << 8 | kEvContextMenu),
                         MAKELPARAM(pt.x, pt.y));
        }
        return 0;
    }
    case WM_DROPFILES:
        if (HasHandler(gui->m_handlers, kEvDropFiles)) {
            // A drop that has not been consumed yet is finished before the new one replaces it, so
            // only one HDROP is held at a time.
            if (gui->m_drop) DragFinish(gui->m_drop);
            gui->m_drop = reinterpret_cast<HDROP>(wParam);
            PostGuiEvent(gui, kNoControl, kEvDropFiles, 0, 0);
        } else {
            // With no DropFiles handler, the drop handle is freed at once.
            DragFinish(reinterpret_cast<HDROP>(wParam));
        }
        return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        HWND child = reinterpret_cast<HWND>(lParam);
        if (!child) {
            // IDCANCEL without a control handle comes from the dialog manager, as when Escape is
            // pressed.
            if (id == IDCANCEL) {
                if (HasHandler(gui->m_handlers, kEvEscape)) PostGuiEvent(gui, kNoControl, kEvEscape, 0, 0);
                return 0;
            }
            // IDs above kMaxControls + 2 are menu-bar items, which go to the menu code instead of
            // a control.
            if (id > kMaxControls + 2) {
                g_shellHooks.postMenuItem(id);
                return 0;
            }
            if (id == IDOK) return 0;
        }
        // A control notification reaches GuiControlNotify only when the sending window maps to one
        // of this Gui's controls.
        uint32_t index = child ? gui->FindControl(child) : kNoControl;
        if (index != kNoControl) GuiControlNotify(gui, index, code, lParam);
        return 0;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        uint32_t index = gui->FindControl(header->hwndFrom);
        if (index == kNoControl) break;
        // An OnNotify handler runs at once and may destroy the Gui or drop its last reference.
        Ref<GuiType> hold = Ref<GuiType>::Borrow(gui);
        LRESULT answer = 0;
        if (GuiControlNotifyEx(gui, index, header, answer)) return answer;
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        uint32_t index = gui->FindControl(reinterpret_cast<HWND>(lParam));
        // The LOWORD of wParam is the scroll request code.
        if (index != kNoControl) GuiControlScroll(gui, index, LOWORD(wParam));
        return 0;
    }
    }
    // Everything not returned above gets the default dialog handling.
    return DefDlgProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// --- Finding Guis from windows ---

// GuiFromHwnd Hwnd [, RecurseParent]: the Gui whose window it is (or, recursing, the first among its
// parents while they are child windows), else "".
FResult BifGuiFromHwnd(int64_t hwnd, Opt<bool> recurseParent, ValueRet ret) {
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
    GuiType* gui = GuiType::FromWindow(h);
    if (recurseParent && *recurseParent)
        for (; !gui && h && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD); h = GetParent(h)) gui = GuiType::FromWindow(GetParent(h));
    // Only a Gui that still has a window is returned; otherwise the result is an empty string.
    if (gui && gui->m_hwnd) {
        gui->AddRef();
        ret.result->value.SetObject(gui);
    } else {
        ret.result->value.SetString(L"", 0);
    }
    return FrOk;
}

// GuiCtrlFromHwnd Hwnd: the control of a Gui whose window it is (or whose descendant it is), else "".
FResult BifGuiCtrlFromHwnd(int64_t hwnd, ValueRet ret) {
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
    GuiControlType* control = nullptr;
    // Climbs to the first Gui window above h, then resolves h itself with FindControl, so a
    // descendant of a control maps to that control. The walk stops at a top-level window that is
    // not a Gui.
    for (HWND p = h; p && !control; p = GetParent(p)) {
        if (GuiType* gui = GuiType::FromWindow(p)) {
            control = gui->ControlAt(gui->FindControl(h));
            break;
        }
        if (!(GetWindowLongW(p, GWL_STYLE) & WS_CHILD)) break;
    }
    if (control) {
        control->AddRef();
        ret.result->value.SetObject(control);
    } else {
        ret.result->value.SetString(L"", 0);
    }
    return FrOk;
}

// --- Registration ---

void RegisterGuiClasses() {
    // The member count comes from the table, so adding a row needs no other change here.
    constexpr int count = static_cast<int>(sizeof(kGuiMembers) / sizeof(kGuiMembers[0]));
    NativeClassDef def{kGuiMembers, count, []() -> Object* { return GuiType::Create(); }};
    def.bindClass = BindControlClasses;
    RegisterNativeClass(ClassId::Gui, def);
    // DestroyAll runs as an exit step, so every listed Gui loses its window and controls when the
    // script exits.
    RegisterExitStep(GuiType::DestroyAll);
}

}  // namespace brm
