// Gui events: the handler lists, the notifications the window procedure turns into Gui-event messages,
// the keyboard rules of Gui windows, and the dispatch of an event as a pseudo-thread.
#include "ui/GuiEvents.h"
#include <shellapi.h>
#include <commctrl.h>
#include <cwchar>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "exec/Call.h"
#include "objects/Array.h"
#include "objects/Func.h"
#include "runtime/EventScope.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "system/ControlLookup.h"
#include "system/WindowSearch.h"
#include "ui/GuiLayout.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"
#include "ui/ListView.h"

namespace brm {

namespace {

// The names sit at the positions of their GuiEvent codes, so a name's index is its code;
// kEvCommand has no name here, which keeps OnEvent from ever registering it.
const Char* const kEventNames[] = {
    L"", L"DropFiles", L"Close", L"Escape", L"Size", L"ContextMenu", L"Change", L"Click", L"DoubleClick",
    L"ColClick", L"ItemCheck", L"ItemSelect", L"ItemFocus", L"ItemExpand", L"ItemEdit", L"Focus", L"LoseFocus",
};
// Seventeen entries (the empty one at 0 included), so the lookup below tries codes 1 to 16.
constexpr int kEventNameCount = static_cast<int>(sizeof(kEventNames) / sizeof(kEventNames[0]));

// The parameters a handler of the event receives (the callback check uses it).
int EventParamCount(int code, HandlerKind kind, const GuiControlType* control) {
    // OnCommand handlers get only the control, and OnNotify handlers get the control and the
    // notification header's address, whatever the code.
    if (kind == HandlerKind::Command) return 1;
    if (kind == HandlerKind::Notify) return 2;
    switch (code) {
    case kEvDropFiles: return 5;
    case kEvClose: case kEvEscape: return 1;
    case kEvSize: return 4;
    // A ContextMenu handler of the Gui gets the Gui before the five values a control's handler
    // gets, matching the two argument lists DispatchGuiEvent builds.
    case kEvContextMenu: return control ? 5 : 6;
    case kEvClick: return control && control->m_type == GuiCtl::Link ? 3 : 2;
    case kEvItemCheck: case kEvItemExpand: return 3;
    case kEvItemSelect: return control && control->m_type == GuiCtl::ListView ? 3 : 2;
    default: return 2;
    }
}

// A function object matches by identity alone; a method name matches only entries without a
// function object, and the names are compared with CompareFoldAZ, so "OnClick" and "onclick" are
// one entry.
bool SameHandler(const GuiHandler& h, IObject* callback, const std::wstring& method, int code, HandlerKind kind) {
    if (h.code != code || h.kind != kind) return false;
    return callback ? h.callback.get() == callback : !h.callback && CompareFoldAZ(h.method.c_str(), method.c_str()) == 0;
}

// The method of the event sink by name (searched from the sink up its bases), or null.
IObject* SinkMethod(IObject* sink, const std::wstring& name) {
    // The search runs from the sink through each base; the first level that owns the name decides.
    Object* o = AsObject(sink);
    for (; o; o = AsObject(o->GetBase())) {
        Property* p = o->FindOwnProp(name.c_str());
        if (!p) continue;
        // A dynamic property counts only through its method; without one the search goes on to the
        // next base.
        if (p->IsDynamic()) {
            if (p->desc->method) return p->desc->method;
            continue;
        }
        // A plain value property ends the search: it gives its object, or null when the value is
        // not an object.
        return p->kind == PropKind::Object ? p->object : nullptr;
    }
    return nullptr;
}

bool IsEditControl(HWND hwnd) {
    // Class names longer than 15 characters are cut to fit, so only a class named exactly Edit (in
    // any case) passes.
    Char cls[16];
    return GetClassNameW(hwnd, cls, 16) && CompareFoldAZ(cls, L"Edit") == 0;
}

}  // namespace

int GuiEventCode(const Char* name) {
    // Index 0 (the empty name) is skipped, so an unknown or empty name gives 0.
    for (int i = 1; i < kEventNameCount; ++i)
        if (CompareFoldAZ(name, kEventNames[i]) == 0) return i;
    return 0;
}

bool HasHandler(const GuiHandlerList& list, int code, HandlerKind kind) {
    for (const GuiHandler& h : list)
        if (h.code == code && h.kind == kind) return true;
    return false;
}

// The first parameter is the event name (OnEvent) or the notification code (OnNotify, OnCommand),
// the second the callback, the third AddRemove: 1 appends, -1 puts the handler first, 0 removes
// it.
Status RegisterHandler(GuiType* gui, GuiControlType* control, HandlerKind kind, ValueToken** params, int paramCount) {
    int code;
    Char buffer[kScratchChars];
    if (kind == HandlerKind::Event) {
        const Char* name;
        BRM_TRY(ParamText(params, paramCount, 0, buffer, name));
        code = GuiEventCode(name);
        // Gui events are DropFiles through ContextMenu (1 to 5), control events ContextMenu and up
        // (5 to 16), so ContextMenu is accepted by both and the rest by one side only.
        if (!code || (!control && code > kEvContextMenu) || (control && code < kEvContextMenu))
            return RaiseParamError(0, ParamValue(*params[0]));
    } else {
        int64_t n = 0;
        BRM_TRY(ParamInt(params, paramCount, 0, n));
        code = static_cast<int>(n);
    }
    int64_t addRemove = 1;
    BRM_TRY(ParamInt(params, paramCount, 2, addRemove));
    if (addRemove < -1 || addRemove > 1) return RaiseParamError(2, ParamValue(*params[2]));
    ValueToken cb = ParamValue(*params[1]);
    IObject* callback = nullptr;
    std::wstring method;
    // A non-object callback is taken as the name of an event-sink method, so it needs a sink and a
    // non-empty name.
    if (cb.symbol == SymObject) {
        callback = cb.object;
    } else {
        if (!gui->m_sink) return RaiseParamError(1, cb);
        method = TokenToString(cb, buffer);
        if (method.empty()) return RaiseParamError(1, cb);
    }
    GuiHandlerList& list = control ? control->m_handlers : gui->m_handlers;
    // An existing entry is matched by callback (or method name), code and kind; AddRemove 1 or -1
    // leaves it where it is rather than moving it.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!SameHandler(list[i], callback, method, code, kind)) continue;
        if (addRemove == 0) list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        UpdateNotifyStyles(gui, control);
        return Status::Ok;  // adding one that exists changes nothing else
    }
    // Removing a handler that is not there is not an error.
    if (addRemove == 0) return Status::Ok;
    // The callback must accept the parameter count this event passes; a method name is not checked
    // here, since the method is looked up only when the event fires.
    if (callback) {
        bool valid = true;
        BRM_TRY(CallbackCheck(callback, EventParamCount(code, kind, control), true, valid));
        if (!valid) return RaiseParamError(1, cb);
    }
    GuiHandler entry;
    entry.callback = Ref<IObject>::Borrow(callback);
    entry.method = method;
    entry.code = code;
    entry.kind = kind;
    // With AddRemove -1 the new entry runs before the older ones, since CallHandlers walks the
    // list in order.
    list.insert(addRemove < 0 ? list.begin() : list.end(), std::move(entry));
    UpdateNotifyStyles(gui, control);
    return Status::Ok;
}

// Sets or clears the window styles without which Windows sends no notification, so each one
// follows whether a handler that needs it exists.
void UpdateNotifyStyles(GuiType* gui, GuiControlType* control) {
    if (!control) {
        if (!gui->m_hwnd) return;
        LONG ex = GetWindowLongW(gui->m_hwnd, GWL_EXSTYLE);
        // The Gui accepts dropped files only while it has a DropFiles handler.
        LONG want = HasHandler(gui->m_handlers, kEvDropFiles) ? ex | WS_EX_ACCEPTFILES : ex & ~WS_EX_ACCEPTFILES;
        if (want != ex) SetWindowLongW(gui->m_hwnd, GWL_EXSTYLE, want);
        return;
    }
    if (!control->m_hwnd) return;
    const GuiHandlerList& h = control->m_handlers;
    LONG style = GetWindowLongW(control->m_hwnd, GWL_STYLE), want = style;
    switch (control->m_type) {
    case GuiCtl::Text:
    case GuiCtl::Pic:
        // Static controls send STN_CLICKED and STN_DBLCLK only with SS_NOTIFY, so the style tracks
        // Click and DoubleClick handlers.
        want = HasHandler(h, kEvClick) || HasHandler(h, kEvDoubleClick) ? style | SS_NOTIFY : style & ~SS_NOTIFY;
        break;
    case GuiCtl::Button:
    case GuiCtl::CheckBox:
    case GuiCtl::Radio:
        // Buttons send BN_CLICKED without BS_NOTIFY, so only DoubleClick, Focus and LoseFocus need
        // the style.
        want = HasHandler(h, kEvDoubleClick) || HasHandler(h, kEvFocus) || HasHandler(h, kEvLoseFocus) ? style | BS_NOTIFY
                                                                                                        : style & ~BS_NOTIFY;
        break;
    default:
        break;
    }
    if (want != style) SetWindowLongW(control->m_hwnd, GWL_STYLE, want);
}

// Events other than Command are posted only when the target list has a handler, so unhandled
// notifications cost no message; Command's check is made by the caller.
void PostGuiEvent(GuiType* gui, uint32_t index, int event, int detail, LPARAM data) {
    if (!gui->m_hwnd) return;
    if (event != kEvCommand) {
        GuiControlType* c = index == kNoControl ? nullptr : gui->ControlAt(index);
        const GuiHandlerList& list = c ? c->m_handlers : gui->m_handlers;
        if (!HasHandler(list, event)) return;
    }
    // Packs index, detail and event into wParam: index 3, detail 1, event kEvItemSelect (11) gives
    // 0x3010B; the index must fit 16 bits (kNoControl, 11000, does) and the detail 8.
    PostMessageW(gui->m_hwnd, kGuiEventMessage,
                 static_cast<WPARAM>(index << 16 | (static_cast<uint32_t>(detail) & 0xFF) << 8 | static_cast<uint32_t>(event)), data);
}

// --- Control notifications ---

void GuiControlNotify(GuiType* gui, uint32_t index, UINT code, LPARAM) {
    GuiControlType* c = gui->ControlAt(index);
    if (!c) return;
    // An OnCommand handler for this WM_COMMAND code is posted first, before the standard event the
    // same code may also raise.
    if (HasHandler(c->m_handlers, static_cast<int>(code), HandlerKind::Command))
        PostGuiEvent(gui, index, kEvCommand, 0, static_cast<LPARAM>(code));
    int event = 0;
    LPARAM info = 0;
    switch (c->m_type) {
    case GuiCtl::Button:
    case GuiCtl::CheckBox:
    case GuiCtl::Radio:
        event = code == BN_CLICKED ? kEvClick : code == BN_DOUBLECLICKED ? kEvDoubleClick : code == BN_SETFOCUS ? kEvFocus
                : code == BN_KILLFOCUS ? kEvLoseFocus : 0;
        break;
    case GuiCtl::Text:
    case GuiCtl::Pic:
        event = code == STN_CLICKED ? kEvClick : code == STN_DBLCLK ? kEvDoubleClick : 0;
        break;
    case GuiCtl::Edit:
    case GuiCtl::Hotkey:
        // A Change caused by the script setting Value is not reported.
        if (code == EN_CHANGE && !c->m_internalChange) event = kEvChange;
        else if (code == EN_SETFOCUS) event = kEvFocus;
        else if (code == EN_KILLFOCUS) event = kEvLoseFocus;
        break;
    case GuiCtl::DDL:
    case GuiCtl::ComboBox:
        // CBN_EDITCHANGE counts as Change only for a ComboBox, whose text can be typed.
        event = code == CBN_SELCHANGE || (code == CBN_EDITCHANGE && c->m_type == GuiCtl::ComboBox) ? kEvChange
                : code == CBN_DBLCLK ? kEvDoubleClick : code == CBN_SETFOCUS ? kEvFocus : code == CBN_KILLFOCUS ? kEvLoseFocus : 0;
        break;
    case GuiCtl::ListBox:
        if (code == LBN_SELCHANGE) event = kEvChange;
        else if (code == LBN_DBLCLK) {
            event = kEvDoubleClick;
            // The item is 1-based: caret 0 gives 1, and no caret (-1) gives 0.
            info = SendMessageW(c->m_hwnd, LB_GETCARETINDEX, 0, 0) + 1;
        } else if (code == LBN_SETFOCUS) event = kEvFocus;
        else if (code == LBN_KILLFOCUS) event = kEvLoseFocus;
        break;
    default:
        break;
    }
    if (event) PostGuiEvent(gui, index, event, 0, info);
}

bool GuiControlNotifyEx(GuiType* gui, uint32_t index, NMHDR* header, LRESULT& answer) {
    GuiControlType* c = gui->ControlAt(index);
    if (!c) return false;
    // OnNotify handlers run at once rather than posted, because their return value must answer
    // WM_NOTIFY; when one answers, the standard event is skipped.
    if (HasHandler(c->m_handlers, static_cast<int>(header->code), HandlerKind::Notify) && CallNotifyHandlers(gui, c, header, answer))
        return true;
    // Checked again because the handlers above ran script code.
    if (!gui->m_hwnd || gui->ControlAt(index) != c) return false;  // a handler destroyed the Gui or the control
    const UINT code = header->code;
    int event = 0, detail = 0;
    LPARAM info = 0;
    switch (c->m_type) {
    case GuiCtl::Link:
        if (code == NM_CLICK || code == NM_RETURN) {
            event = kEvClick;
            // The link's 0-based index is posted; DispatchGuiEvent reads its ID and URL later.
            info = reinterpret_cast<NMLINK*>(header)->item.iLink;
        }
        break;
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3:
        if (code == TCN_SELCHANGE) {
            // The pages switch before the event is posted, so they follow the tab even without a
            // handler.
            ShowTabPage(c);
            event = kEvChange;
        }
        break;
    case GuiCtl::DateTime:
        if (code == DTN_DATETIMECHANGE) event = kEvChange;
        break;
    case GuiCtl::MonthCal:
        if (code == MCN_SELCHANGE) event = kEvChange;
        break;
    case GuiCtl::ListView:
    case GuiCtl::TreeView: {
        const bool lv = c->m_type == GuiCtl::ListView;
        if (code == NM_CLICK || code == NM_DBLCLK) {
            event = code == NM_CLICK ? kEvClick : kEvDoubleClick;
            // A ListView posts the clicked row (1-based, 0 for none), a TreeView the selected
            // item's handle as a number.
            if (lv) info = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem + 1;
            else info = reinterpret_cast<LPARAM>(TreeView_GetSelection(c->m_hwnd));
        } else if (code == NM_SETFOCUS) {
            event = kEvFocus;
        } else if (code == NM_KILLFOCUS) {
            event = kEvLoseFocus;
        } else if (lv && code == LVN_COLUMNCLICK) {
            // The column sort runs here, before and apart from any ColClick handler.
            ListViewHeaderClick(c, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
            event = kEvColClick;
            info = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem + 1;
        } else if (lv && code == LVN_ITEMCHANGED && !c->m_internalChange) {
            auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
            // Only the changed state bits raise events, so one notification can post ItemSelect,
            // ItemFocus and ItemCheck together.
            UINT changed = nm->uNewState ^ nm->uOldState;
            info = nm->iItem + 1;
            if ((changed & LVIS_SELECTED) && HasHandler(c->m_handlers, kEvItemSelect))
                PostGuiEvent(gui, index, kEvItemSelect, (nm->uNewState & LVIS_SELECTED) ? 1 : 0, info);
            // Focus is reported only when gained, never when lost.
            if ((changed & LVIS_FOCUSED) && (nm->uNewState & LVIS_FOCUSED)) PostGuiEvent(gui, index, kEvItemFocus, 0, info);
            if (changed & LVIS_STATEIMAGEMASK)
                PostGuiEvent(gui, index, kEvItemCheck, ((nm->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 0, info);
        } else if (!lv && code == TVN_SELCHANGEDW && !c->m_internalChange) {
            event = kEvItemSelect;
            info = reinterpret_cast<LPARAM>(reinterpret_cast<NMTREEVIEWW*>(header)->itemNew.hItem);
        } else if (code == (lv ? LVN_ENDLABELEDITW : TVN_ENDLABELEDITW)) {
            // The new label stands unless the edit was cancelled (no text); the event follows either way.
            event = kEvItemEdit;
            if (lv) {
                auto* nm = reinterpret_cast<NMLVDISPINFOW*>(header);
                info = nm->item.iItem + 1;
                // A null pszText means the edit was cancelled; a true answer keeps the new label.
                answer = nm->item.pszText != nullptr;
            } else {
                auto* nm = reinterpret_cast<NMTVDISPINFOW*>(header);
                info = reinterpret_cast<LPARAM>(nm->item.hItem);
                answer = nm->item.pszText != nullptr;
            }
            PostGuiEvent(gui, index, event, 0, info);
            // Returns true so the window procedure returns the answer above instead of the
            // default.
            return true;
        } else if (!lv && code == TVN_ITEMEXPANDEDW && !c->m_internalChange) {
            auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
            event = kEvItemExpand;
            // Detail 1 means expanded, 0 collapsed.
            detail = nm->action == TVE_EXPAND ? 1 : 0;
            info = reinterpret_cast<LPARAM>(nm->itemNew.hItem);
        }
        break;
    }
    case GuiCtl::StatusBar:
        if (code == NM_CLICK || code == NM_DBLCLK) {
            event = code == NM_CLICK ? kEvClick : kEvDoubleClick;
            // The clicked part is 1-based.
            info = static_cast<LPARAM>(reinterpret_cast<NMMOUSE*>(header)->dwItemSpec) + 1;
        }
        break;
    default:
        break;
    }
    if (event) PostGuiEvent(gui, index, event, detail, info);
    return false;
}

void GuiControlScroll(GuiType* gui, uint32_t index, UINT code) {
    GuiControlType* c = gui->ControlAt(index);
    if (!c) return;
    // A Slider posts each scroll code except the end of tracking, with the code as info; an UpDown
    // posts its current position instead, except at SB_ENDSCROLL.
    if (c->m_type == GuiCtl::Slider && code != TB_ENDTRACK) PostGuiEvent(gui, index, kEvChange, 0, code);
    else if (c->m_type == GuiCtl::UpDown && code != SB_ENDSCROLL)
        PostGuiEvent(gui, index, kEvChange, 0, static_cast<int32_t>(SendMessageW(c->m_hwnd, UDM_GETPOS32, 0, 0)));
}

// --- Calling handlers ---

namespace {

// Calls the handlers of one event in list order; true when one returned a true value. stopAtTrue ends
// the list at the first such value (ContextMenu, Close).
bool CallHandlers(EventScope& scope, GuiType* gui, GuiHandlerList& list, IObject* sink, int code, HandlerKind kind,
                  ValueToken* args, int count, bool stopAtTrue, LRESULT* answer = nullptr) {
    // In answer mode (OnNotify) truth is not collected: the result is true only when a handler
    // answered.
    bool anyTrue = false;
    // Entries may be added or removed by the handlers themselves: each is found again by position, and a
    // copy of what is called keeps it alive.
    for (size_t i = 0; i < list.size(); ++i) {
        GuiHandler& h = list[i];
        // An entry already running as many threads as it allows is skipped.
        if (h.code != code || h.kind != kind || h.running >= h.maxThreads) continue;
        // Copies of the callback and method, since a handler may change the list and leave h
        // pointing at another or freed entry.
        Ref<IObject> callback = h.callback;
        std::wstring method = h.method;
        IObject* target = callback.get();
        ValueToken sinkToken;
        ValueToken* params[8];
        int n = 0;
        // A method of the sink is called with the sink first, as its this; a name the sink lacks
        // is skipped silently.
        if (!target) {
            target = sink ? SinkMethod(sink, method) : nullptr;
            if (!target) continue;
            sinkToken.SetObject(sink);
            params[n++] = &sinkToken;
        }
        Ref<IObject> holdTarget = Ref<IObject>::Borrow(target);
        // At most eight parameters: six event arguments plus the sink fit.
        for (int k = 0; k < count && n < 8; ++k) params[n++] = &args[k];
        ++h.running;
        Char scratch[kScratchChars];
        CallResult result(scratch);
        Status st = scope.Call(target, result, params, n);
        // An empty string result counts as no value: it is neither true nor an answer.
        const bool empty = result.value.symbol == SymString && (!result.value.marker || !*result.value.marker);
        const bool truth = st == Status::Ok && !empty && TokenToBool(result.value);
        const bool answered = answer && st == Status::Ok && !empty;
        // Any non-empty result from an OnNotify handler becomes the WM_NOTIFY answer and ends the
        // list.
        if (answered) *answer = static_cast<LRESULT>(TokenToInt64(result.value));
        // Find the entry again: the list may have changed meanwhile.
        for (GuiHandler& again : list)
            if (again.code == code && again.kind == kind &&
                (callback ? again.callback.get() == callback.get() : !again.callback && again.method == method)) {
                // The entry is looked up again by code, kind and callback or method to undo its
                // running count; if it was removed meanwhile nothing is changed.
                if (again.running) --again.running;
                break;
            }
        if (answered) return true;
        if (!answer && truth) {
            anyTrue = true;
            if (stopAtTrue) break;
        }
        if (!gui->m_hwnd) break;  // the Gui was destroyed by the handler
    }
    return anyTrue;
}

// The event's thread names what the dispatch holds for it, so that an exit from a handler abandons those
// objects rather than leaving them as leaks.
void HeldByThread(GuiType* gui, GuiControlType* control, IObject* sink) {
    // Slot 3 is filled by the DropFiles case with its file list.
    g_thread->eventObjects[0] = gui;
    g_thread->eventObjects[1] = control;
    g_thread->eventObjects[2] = sink;
}

// Runs one posted Gui event as a new pseudo-thread, decoding what PostGuiEvent packed and building
// each event's arguments.
void DispatchGuiEvent(GuiType* gui, WPARAM wParam, LPARAM lParam) {
    const int event = static_cast<int>(wParam & 0xFF);
    // The detail is read back as signed, so a posted -1 (0xFF) returns as -1.
    const int detail = static_cast<int8_t>((wParam >> 8) & 0xFF);
    const uint32_t index = static_cast<uint32_t>(wParam >> 16);
    GuiControlType* control = gui->ControlAt(index);
    if (event == kEvDropFiles) {
        if (!gui->m_drop) return;
        // A drop handle holding no files is released without an event.
        if (!DragQueryFileW(gui->m_drop, 0xFFFFFFFF, nullptr, 0)) {
            DragFinish(gui->m_drop);
            gui->m_drop = nullptr;
            return;
        }
    }
    // Events from Change upward belong to controls, so a control removed since the post drops
    // them.
    if (event >= kEvChange && !control) return;
    // When the thread limit is reached or the current thread has a priority above 0, the event is
    // dropped rather than queued; a drop handle still has to be released.
    const bool discard = g_threadCount >= MaxThreads() || (g_threadCount && g_thread->priority > 0);
    if (discard) {
        if (event == kEvDropFiles) {
            DragFinish(gui->m_drop);
            gui->m_drop = nullptr;
        }
        return;
    }
    // References held for the whole dispatch, so a handler that releases the Gui or control does
    // not free them mid-call; a sink that is the Gui itself is already held.
    Ref<GuiType> holdGui = Ref<GuiType>::Borrow(gui);
    Ref<GuiControlType> holdControl = Ref<GuiControlType>::Borrow(control);
    Ref<IObject> holdSink = Ref<IObject>::Borrow(gui->m_sink == gui ? nullptr : gui->m_sink);
    EventScope scope(EventThread::New, 0);
    HeldByThread(gui, control, gui->m_sink == gui ? nullptr : gui->m_sink);
    SetLastFoundWindow(gui->m_hwnd);
    IObject* sink = gui->m_sink;
    ValueToken args[6];
    int count = 0;
    auto controlOrEmpty = [&](ValueToken& t) {
        if (control) t.SetObject(control);
        else t.SetString(L"", 0);
    };
    const int dpi = GuiType::DpiNow();
    // Coordinates are scaled back to 96 DPI when the Gui scales: at 144 DPI, x = 300 gives 200.
    auto unscale = [&](int n) { return gui->m_dpiScale ? MulDiv(n, 96, dpi) : n; };
    // Only the low 32 bits of lParam are kept as the event info.
    g_thread->eventInfo = static_cast<uint32_t>(lParam);
    switch (event) {
    case kEvDropFiles: {
        HDROP drop = gui->m_drop;
        // The handle is taken off the Gui so a later drop can be stored while this one is handled.
        gui->m_drop = nullptr;
        UINT files = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        Array* list = Array::Create();
        Ref<Array> holdList(list);
        g_thread->eventObjects[3] = list;
        if (list) {
            std::wstring path(32768, L'\0');
            for (UINT i = 0; i < files; ++i) {
                // Each path is read into a buffer of 32768 characters, and the returned length
                // gives its size.
                UINT n = DragQueryFileW(drop, i, path.data(), 32768);
                (void)list->AppendText(path.c_str(), static_cast<int32_t>(n));
            }
        }
        POINT pt{};
        DragQueryPoint(drop, &pt);
        DragFinish(drop);
        // The drop point is in client coordinates; the control under it becomes the handler's
        // control argument.
        HWND under = ChildWindowFromPointEx(gui->m_hwnd, pt, CWP_SKIPINVISIBLE);
        control = gui->ControlAt(under ? gui->FindControl(under) : kNoControl);
        args[0].SetObject(gui);
        controlOrEmpty(args[1]);
        if (list) args[2].SetObject(list);
        args[3].SetInteger(unscale(pt.x));
        args[4].SetInteger(unscale(pt.y));
        // Dropping is off while the handler runs, so that a second drop does not queue behind it.
        LONG ex = GetWindowLongW(gui->m_hwnd, GWL_EXSTYLE);
        SetWindowLongW(gui->m_hwnd, GWL_EXSTYLE, ex & ~WS_EX_ACCEPTFILES);
        CallHandlers(scope, gui, gui->m_handlers, sink, event, HandlerKind::Event, args, 5, false);
        // Re-enables dropping only if a DropFiles handler still exists.
        if (gui->m_hwnd) UpdateNotifyStyles(gui, nullptr);
        return;
    }
    case kEvClose:
    case kEvEscape: {
        args[0].SetObject(gui);
        // Close stops at the first handler returning true, which keeps the window open; otherwise
        // it is hidden. Escape has no default action.
        bool keep = CallHandlers(scope, gui, gui->m_handlers, sink, event, HandlerKind::Event, args, 1, event == kEvClose);
        if (event == kEvClose && !keep && gui->m_hwnd) gui->HideWindow();
        return;
    }
    case kEvSize:
        args[0].SetObject(gui);
        args[1].SetInteger(detail);
        // The low and high words of lParam are the width and height.
        args[2].SetInteger(unscale(LOWORD(lParam)));
        args[3].SetInteger(unscale(HIWORD(lParam)));
        CallHandlers(scope, gui, gui->m_handlers, sink, event, HandlerKind::Event, args, 4, false);
        return;
    case kEvContextMenu: {
        int64_t item = 0;
        // The item is the ListBox caret or the ListView's focused row, both 1-based (0 for none),
        // or the TreeView's selected item handle.
        if (control && control->m_type == GuiCtl::ListBox) item = SendMessageW(control->m_hwnd, LB_GETCARETINDEX, 0, 0) + 1;
        else if (control && control->m_type == GuiCtl::ListView)
            item = SendMessageW(control->m_hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) + 1;
        else if (control && control->m_type == GuiCtl::TreeView)
            item = static_cast<int64_t>(reinterpret_cast<uintptr_t>(TreeView_GetSelection(control->m_hwnd)));
        ValueToken* rest = args + 1;
        args[0].SetObject(gui);
        controlOrEmpty(rest[0]);
        rest[1].SetInteger(item);
        // A detail of 0 gives 1 here, any other detail 0.
        rest[2].SetInteger(detail ? 0 : 1);
        // Cast to short because screen coordinates can be negative.
        rest[3].SetInteger(unscale(static_cast<short>(LOWORD(lParam))));
        rest[4].SetInteger(unscale(static_cast<short>(HIWORD(lParam))));
        bool handled = false;
        // The control's handlers get the five values from the control on; the Gui's handlers run
        // only if none returned true, and get the Gui first.
        if (control) handled = CallHandlers(scope, gui, control->m_handlers, sink, event, HandlerKind::Event, rest, 5, true);
        if (!handled && gui->m_hwnd) CallHandlers(scope, gui, gui->m_handlers, sink, event, HandlerKind::Event, args, 6, true);
        return;
    }
    case kEvCommand:
        args[0].SetObject(control);
        // lParam is the WM_COMMAND code, which is the key of OnCommand entries.
        CallHandlers(scope, gui, control->m_handlers, sink, static_cast<int>(lParam), HandlerKind::Command, args, 1, false);
        return;
    default:
        break;
    }
    args[0].SetObject(control);
    if (event == kEvClick && control->m_type == GuiCtl::Link) {
        LITEM item{};
        item.mask = LIF_ITEMINDEX | LIF_ITEMID | LIF_URL;
        item.iLink = static_cast<int>(lParam);
        SendMessageW(control->m_hwnd, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        std::wstring id = item.szID, url = item.szUrl;
        // A link without an ID is named by its 1-based index.
        if (id.empty()) args[1].SetInteger(lParam + 1);
        else args[1].SetString(id.c_str(), static_cast<int32_t>(id.size()));
        args[2].SetString(url.c_str(), static_cast<int32_t>(url.size()));
        CallHandlers(scope, gui, control->m_handlers, sink, event, HandlerKind::Event, args, 3, false);
        return;
    }
    args[1].SetInteger(static_cast<int64_t>(lParam));
    count = 2;
    // These events carry a third value, the detail, matching EventParamCount.
    if (event == kEvItemCheck || event == kEvItemExpand || (event == kEvItemSelect && control->m_type == GuiCtl::ListView)) {
        args[2].SetInteger(detail);
        count = 3;
    }
    CallHandlers(scope, gui, control->m_handlers, sink, event, HandlerKind::Event, args, count, false);
}

}  // namespace

bool CallNotifyHandlers(GuiType* gui, GuiControlType* control, NMHDR* header, LRESULT& answer) {
    // Under the same limits that drop a posted event, no handler runs and false lets the standard
    // event go ahead.
    if (g_threadCount >= MaxThreads() || (g_threadCount && g_thread->priority > 0)) return false;
    Ref<GuiType> holdGui = Ref<GuiType>::Borrow(gui);
    Ref<GuiControlType> holdControl = Ref<GuiControlType>::Borrow(control);
    EventScope scope(EventThread::New, 0);
    HeldByThread(gui, control, nullptr);
    SetLastFoundWindow(gui->m_hwnd);
    ValueToken args[2];
    args[0].SetObject(control);
    // The header is passed as an address the handler can read the notification through.
    args[1].SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(header)));
    return CallHandlers(scope, gui, control->m_handlers, gui->m_sink, static_cast<int>(header->code), HandlerKind::Notify,
                        args, 2, false, &answer);
}

// --- The message loop's step ---

bool GuiMessageStep(MSG& msg) {
    if (msg.message == kGuiEventMessage) {
        // A posted Gui event is dispatched here; a window no longer a Gui lets the message pass
        // on.
        GuiType* gui = GuiType::FromWindow(msg.hwnd);
        if (!gui) return false;
        DispatchGuiEvent(gui, msg.wParam, msg.lParam);
        return true;
    }
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !msg.hwnd) return false;
    GuiType* gui = nullptr;
    // Walks up from the key's window through child windows until a Gui is found; a top-level
    // window that is not a Gui ends the search.
    for (HWND h = msg.hwnd; h; h = GetParent(h)) {
        if ((gui = GuiType::FromWindow(h))) break;
        if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    if (!gui || !gui->m_hwnd) return false;
    if (gui->m_accelerators && TranslateAcceleratorW(gui->m_hwnd, gui->m_accelerators, &msg)) return true;
    const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    if (msg.message == WM_KEYDOWN && gui->m_tabCount) {
        const WPARAM key = msg.wParam;
        GuiControlType* here = gui->ControlAt(gui->FindControl(msg.hwnd));
        if (here && (key == VK_PRIOR || key == VK_NEXT || key == VK_TAB || key == VK_LEFT || key == VK_RIGHT)) {
            GuiControlType* tab = nullptr;
            const bool arrow = key == VK_LEFT || key == VK_RIGHT;
            const bool multiLineEdit = here->m_type == GuiCtl::Edit && here->IsMultiLineEdit();
            // Only Ctrl with PgUp, PgDn or Tab (not Tab in a multi-line Edit) picks a Tab control;
            // arrow keys never do and fall through.
            if (!(arrow && !here->IsTab()) && ctrl && !(key == VK_TAB && multiLineEdit) && !arrow) {
                if (here->IsTab()) tab = here;
                // A focused Tab control is used itself; otherwise the Tab control whose number is
                // the focused control's, or the first Tab control when the control is on none.
                for (uint32_t i = 0; !tab && i < gui->ControlCount(); ++i) {
                    GuiControlType* c = gui->ControlAt(i);
                    if (c->IsTab() && (here->m_tabIndex == kNoTab || c->m_tabNumber == here->m_tabIndex)) tab = c;
                }
            }
            if (tab && IsWindowEnabled(tab->m_hwnd)) {
                int count = static_cast<int>(SendMessageW(tab->m_hwnd, TCM_GETITEMCOUNT, 0, 0));
                int sel = static_cast<int>(SendMessageW(tab->m_hwnd, TCM_GETCURSEL, 0, 0));
                const bool forward = key == VK_NEXT || (key == VK_TAB && !(GetKeyState(VK_SHIFT) & 0x8000));
                if (count > 0) {
                    // Wraps around: with 3 tabs, backward from tab 0 gives (0 + 3 - 1) % 3 = 2.
                    sel = forward ? (sel + 1) % count : (sel + count - 1) % count;
                    SendMessageW(tab->m_hwnd, TCM_SETCURSEL, sel, 0);
                    ShowTabPage(tab);
                    // TCM_SETCURSEL sends no TCN_SELCHANGE, so Change is posted here; the key is
                    // consumed even when the control has no tabs.
                    PostGuiEvent(gui, gui->IndexOf(tab), kEvChange, 0, 0);
                }
                return true;
            }
        }
    }
    if (msg.message == WM_KEYDOWN && IsEditControl(msg.hwnd)) {
        GuiControlType* edit = gui->ControlAt(gui->FindControl(msg.hwnd));
        // Escape in an Edit is always consumed and raises the Gui's Escape only through a handler.
        if (msg.wParam == VK_ESCAPE) {
            // A multi-line Edit would otherwise close the window as if it were a dialog.
            if (HasHandler(gui->m_handlers, kEvEscape)) PostGuiEvent(gui, kNoControl, kEvEscape, 0, 0);
            return true;
        }
        // Right Alt is excluded because AltGr presents itself as Ctrl+Alt, and Ctrl+AltGr+A may
        // type a character.
        if (msg.wParam == 'A' && ctrl && !(GetKeyState(VK_RMENU) & 0x8000)) {
            SendMessageW(msg.hwnd, EM_SETSEL, 0, -1);
            return true;
        }
        // With WantTab, Tab types a tab character instead of moving focus, unless the Edit is
        // read-only.
        if (msg.wParam == VK_TAB && edit && edit->m_wantTab && !(GetWindowLongW(msg.hwnd, GWL_STYLE) & ES_READONLY)) {
            SendMessageW(msg.hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\t"));
            return true;
        }
    }
    // A Gui without controls keeps its typed characters out of dialog handling.
    if (!gui->ControlCount() && msg.message == WM_CHAR) return false;
    // With WS_EX_CONTROLPARENT the dialog keys work from the root window, so Tab can move between
    // this window and its parent.
    HWND dialog = (GetWindowLongW(gui->m_hwnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) ? GetAncestor(gui->m_hwnd, GA_ROOT) : gui->m_hwnd;
    PseudoThread& t = *g_thread;
    // The flag is set only while IsDialogMessageW runs, and cleared before the result is returned.
    t.dispatching = true;
    bool taken = IsDialogMessageW(dialog, &msg) != 0;
    t.dispatching = false;
    return taken;
}

}  // namespace brm
