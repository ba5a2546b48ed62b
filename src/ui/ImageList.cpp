// Image lists: made with a mask and 32-bit colour at the system's icon sizes, filled from image files and
// icons of modules through the image loader, and handed to ListView and TreeView controls.
#include "ui/ImageList.h"
#include <commctrl.h>
#include "base/Messages.h"
#include "ui/GuiControl.h"
#include "ui/GuiParams.h"
#include "ui/Picture.h"

namespace brm {

namespace {

HIMAGELIST ToList(int64_t value) { return reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(value)); }
int64_t ToValue(const void* handle) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

// The image size comes from the system metrics for small icons unless largeIcons is given as true.
// An omitted initial count becomes 2 and an omitted grow count becomes 5.
FResult BifIL_Create(Opt<int32_t> initialCount, Opt<int32_t> growCount, Opt<bool> largeIcons, ValueRet ret) {
    const bool large = largeIcons && *largeIcons;
    HIMAGELIST list = ImageList_Create(GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                       GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON), ILC_MASK | ILC_COLOR32,
                                       initialCount ? *initialCount : 2, growCount ? *growCount : 5);
    ret.result->value.SetInteger(ToValue(list));
    return FrOk;
}

FResult BifIL_Add(int64_t imageList, const Char* file, Opt<int64_t> iconNumberOrMask, Opt<bool> resize, ValueRet ret) {
    if (!imageList) return FrParam(0);
    HIMAGELIST list = ToList(imageList);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    // Whether the fourth parameter is given changes what the third one means. With resize given,
    // the third is a mask colour and icon number 0 is loaded; without it, the third is the icon
    // number to load.
    const bool masked = resize.has;
    const int iconNumber = masked ? 0 : static_cast<int>(iconNumberOrMask ? *iconNumberOrMask : 0);
    // The image is loaded at the list's icon size unless resize is given as false. In that case 0
    // by 0 is passed, so the image keeps its own size.
    const bool atListSize = !masked || *resize;
    int type;
    HANDLE image = LoadImageFromFile(file, atListSize ? cx : 0, atListSize ? cy : 0, type, iconNumber, false);
    int index = -1;
    // Any loaded image that is not a bitmap is added as an icon; replacing index -1 appends it.
    if (image && type != kImageBitmap) {
        index = ImageList_ReplaceIcon(list, -1, static_cast<HICON>(image));
    } else if (image && masked) {
        // The mask is read as 0xRRGGBB and reordered by RGB into a COLORREF. For example, 0xFF0000
        // becomes red, which is then drawn transparent.
        const auto rgb = static_cast<uint32_t>(iconNumberOrMask ? *iconNumberOrMask : 0);
        index = ImageList_AddMasked(list, static_cast<HBITMAP>(image), RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    } else if (image) {
        // Without a mask colour nothing of the bitmap is transparent.
        index = ImageList_Add(list, static_cast<HBITMAP>(image), nullptr);
    }
    // The image list keeps its own copy, so the loaded image is released in every case.
    DestroyImage(image, type);
    // A failure leaves index -1, which is returned as 0. A success returns the 1-based position of
    // the new image.
    ret.result->value.SetInteger(index + 1);
    return FrOk;
}

FResult BifIL_Destroy(int64_t imageList, ValueRet ret) {
    // A zero handle returns 0 without calling ImageList_Destroy.
    ret.result->value.SetInteger(imageList && ImageList_Destroy(ToList(imageList)) ? 1 : 0);
    return FrOk;
}

Status SetImageListMember(IObject* self, CallResult& result, int, int, ValueToken** params, int paramCount) {
    auto* c = static_cast<GuiControlType*>(self);
    if (!c->m_gui || !c->m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    int64_t list = 0, type = 0;
    bool typeGiven;
    BRM_TRY(ParamInt(params, paramCount, 0, list));
    BRM_TRY(ParamInt(params, paramCount, 1, type, &typeGiven));
    LRESULT previous;
    // With no type given, a ListView picks the slot from the list's icon width. For example, a
    // width of 16 that is at most the small-icon metric of 16 selects LVSIL_SMALL.
    if (c->m_type == GuiCtl::ListView) {
        if (!typeGiven) {
            int cx = 0, cy = 0;
            ImageList_GetIconSize(ToList(list), &cx, &cy);
            type = cx <= GetSystemMetrics(SM_CXSMICON) ? LVSIL_SMALL : LVSIL_NORMAL;
        }
        previous = SendMessageW(c->m_hwnd, LVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(ToList(list)));
    } else {
        // For a TreeView, the type goes to TVM_SETIMAGELIST unchanged.
        previous = SendMessageW(c->m_hwnd, TVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(ToList(list)));
    }
    // The handle of the list the control held before is returned, so the script can destroy it.
    result.value.SetInteger(static_cast<int64_t>(previous));
    return Status::Ok;
}

}  // namespace brm
