// The status bar's parts: their texts, widths and icons. The icons are the status bar's: one replaced or
// left without a part is destroyed at once.
#include "ui/StatusBar.h"
#include <commctrl.h>
#include <vector>
#include "base/Messages.h"
#include "ui/GuiControl.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"
#include "ui/Picture.h"

namespace brm {

namespace {

// Parts are numbered 1 to 256 by the script.
constexpr int kMaxParts = 256;

enum SbMember : uint8_t { kSetIcon, kSetParts, kSetText };

Status Member(IObject* self, CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

// The three rows share one handler and are told apart by their identity values.
const ObjectMemberDef kRows[] = {
    {L"SetIcon", Member, kSetIcon, MemberKind::Method, 1, 3},
    {L"SetParts", Member, kSetParts, MemberKind::Method, 0, 255},
    {L"SetText", Member, kSetText, MemberKind::Method, 1, 3},
};

// part is preset to 1 before it is read, and any value outside 1 to 256 raises an error naming the
// value.
Status PartParam(ValueToken** params, int paramCount, int i, int64_t& part) {
    part = 1;
    BRM_TRY(ParamInt(params, paramCount, i, part));
    if (part < 1 || part > kMaxParts) return RaiseParamError(i, ParamValue(*params[i]));
    return Status::Ok;
}

Status Member(IObject* self, CallResult& result, int identity, int, ValueToken** params, int paramCount) {
    auto* c = static_cast<GuiControlType*>(self);
    // Raises an error once the control or its Gui is gone.
    if (!c->m_gui || !c->m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    HWND hwnd = c->m_hwnd;
    Char buffer[kScratchChars];
    const Char* text;
    int64_t part;
    switch (identity) {
    case kSetText: {
        int64_t style = 0;
        BRM_TRY(ParamText(params, paramCount, 0, buffer, text));
        BRM_TRY(PartParam(params, paramCount, 1, part));
        BRM_TRY(ParamInt(params, paramCount, 2, style));
        if (style < 0 || style > 255) return RaiseParamError(2, ParamValue(*params[2]));
        // The low byte carries the 0-based part and bits 8 to 15 carry the style: part 3 with
        // style 1 sends 2 | 256.
        if (!SendMessageW(hwnd, SB_SETTEXTW, static_cast<WPARAM>((part - 1) | (style << 8)), reinterpret_cast<LPARAM>(text)))
            return RaiseMsg(ClassId::Error, Msg::Failed);
        return Status::Ok;
    }
    case kSetParts: {
        // The widths plus the final -1 edge must fit in 256 parts, so at most 255 widths are
        // taken.
        if (paramCount >= kMaxParts) return RaiseParamError(kMaxParts - 1, ParamValue(*params[kMaxParts - 1]));
        std::vector<int> edges;
        int64_t sum = 0;
        // Each width is capped at 100000, scaled by the Gui, and added to a running right edge,
        // itself capped at INT_MAX. Widths of 100 and 50 at scale 1 give edges 100, 150 and -1,
        // and the last part reaches the bar's right end. An omitted width in the middle raises a
        // type error.
        for (int i = 0; i < paramCount; ++i) {
            int64_t width = 0;
            if (ParamOmitted(params, paramCount, i)) return RaiseParamTypeError(i, L"Number", ValueToken{});
            BRM_TRY(ParamInt(params, paramCount, i, width));
            if (width < 0) return RaiseParamError(i, ParamValue(*params[i]));
            sum += c->m_gui->Scale(static_cast<int>(std::min<int64_t>(width, 100000)));
            edges.push_back(static_cast<int>(std::min<int64_t>(sum, INT_MAX)));
        }
        edges.push_back(-1);
        const int before = static_cast<int>(SendMessageW(hwnd, SB_GETPARTS, 0, 0));
        // Icons of parts that will no longer exist are removed and destroyed first, because the
        // bar owns them: going from 4 parts to 2 clears parts 2 and 3, both 0-based.
        for (int i = static_cast<int>(edges.size()); i < before; ++i) {
            if (HICON old = reinterpret_cast<HICON>(SendMessageW(hwnd, SB_GETICON, i, 0))) {
                SendMessageW(hwnd, SB_SETICON, i, 0);
                DestroyIcon(old);
            }
        }
        if (!SendMessageW(hwnd, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data())))
            return RaiseMsg(ClassId::Error, Msg::Failed);
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(hwnd)));
        return Status::Ok;
    }
    case kSetIcon: {
        int64_t number = 1;
        BRM_TRY(ParamText(params, paramCount, 0, buffer, text));
        BRM_TRY(ParamInt(params, paramCount, 1, number));
        BRM_TRY(PartParam(params, paramCount, 2, part));
        const int size = GetSystemMetrics(SM_CXSMICON);
        int type;
        // The icon is loaded at the small-icon size, with number 0 taken as 1, so a plain image
        // file is also turned into an icon.
        HANDLE image = LoadImageFromFile(text, size, size, type, number ? static_cast<int>(number) : 1, false);
        if (image && type == kImageBitmap) {  // the loader turns numbered images into icons; this is a fallback
            DestroyImage(image, type);
            image = nullptr;
        }
        if (!image) return RaiseMsg(ClassId::Error, Msg::CantLoadIcon, text);
        HICON icon = static_cast<HICON>(image);
        // The old icon is fetched before the new one is set. If setting fails, the new icon is
        // destroyed and the old one stays; on success the old one is destroyed.
        HICON old = reinterpret_cast<HICON>(SendMessageW(hwnd, SB_GETICON, static_cast<WPARAM>(part - 1), 0));
        if (!SendMessageW(hwnd, SB_SETICON, static_cast<WPARAM>(part - 1), reinterpret_cast<LPARAM>(icon))) {
            DestroyIcon(icon);
            return RaiseMsg(ClassId::Error, Msg::Failed);
        }
        if (old && old != icon) DestroyIcon(old);
        // Returns the icon's handle, which the bar keeps owning.
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(icon)));
        return Status::Ok;
    }
    default: return Status::Ok;
    }
}

}  // namespace

// Attaches SetIcon, SetParts and SetText to the StatusBar control prototype.
Status BindStatusBarMembers() {
    return AddNativeMembers(ControlPrototype(GuiCtl::StatusBar), L"Gui.StatusBar", kRows,
                            static_cast<int>(sizeof(kRows) / sizeof(kRows[0])));
}

}  // namespace brm
