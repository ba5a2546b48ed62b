// The image loader: handle texts, image files through LoadImageW, GDI+ (loaded only while a picture needs
// it) or the OLE picture loader, icons from modules by their icon groups, sizing with the aspect ratio
// kept, and LoadPicture.
#include "ui/Picture.h"
#include <ocidl.h>
#include <olectl.h>
#include <cwchar>
#include <vector>
#include "base/SortedTable.h"
#include "base/UniqueHandle.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "ui/GuiControl.h"

namespace brm {

namespace {

// True when text begins with prefix, ignoring A-Z case; the length test runs first, so the
// comparison of n characters never reaches past the end of a shorter text.
bool StartsFold(const Char* text, const Char* prefix) {
    size_t n = wcslen(prefix);
    return wcslen(text) >= n && CompareFoldAZ(text, n, prefix, n) == 0;
}

// One entry of an icon group resource, as the resource stores it.
#pragma pack(push, 2)
struct GroupIconEntry {
    // Packing at 2 makes each entry 14 bytes, so the entries can be indexed straight after the
    // header; a width or height byte of 0 stands for 256 pixels, and id names the RT_ICON resource
    // that holds this image's bits.
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// count is how many GroupIconEntry records follow the header in the resource data.
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// State passed through EnumResourceNamesW's parameter to EnumGroup: seen counts the groups
// visited, and found is either an integer resource id or a _wcsdup copy of a string name, which
// foundIsId tells apart so the caller frees only the copy.
struct GroupSearch {
    int wanted;  // 1-based position
    int seen = 0;
    LPWSTR found = nullptr;
    bool foundIsId = false;
};

// Returning FALSE stops the enumeration at the wanted-th group. A string name is duplicated so
// that it is still usable after EnumResourceNamesW returns.
BOOL CALLBACK EnumGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* s = reinterpret_cast<GroupSearch*>(param);
    if (++s->seen < s->wanted) return TRUE;
    s->foundIsId = IS_INTRESOURCE(name);
    s->found = s->foundIsId ? name : _wcsdup(name);
    return FALSE;
}

// Picks the entry nearest wantedSize: any entry at least that wide beats every smaller one, the
// narrowest such entry wins, and among smaller entries the widest wins; equal widths go to the
// higher bitCount. With 32 wanted and entries of 16, 48 and 32, it takes 32; with 64 wanted and
// entries 16 and 48, it takes 48. A missing resource or zero entries gives null.
HICON IconFromGroup(HMODULE module, LPCWSTR group, int wantedSize) {
    HRSRC res = FindResourceW(module, group, RT_GROUP_ICON);
    if (!res) return nullptr;
    HGLOBAL data = LoadResource(module, res);
    auto* header = data ? static_cast<const GroupIconHeader*>(LockResource(data)) : nullptr;
    // The size test must pass before header->count is read.
    if (!header || SizeofResource(module, res) < sizeof(GroupIconHeader)) return nullptr;
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    // count is clamped to the entries that actually fit after the header, so a header claiming
    // more entries than the data holds is never followed past its end.
    const int count = std::min<int>(header->count, static_cast<int>((SizeofResource(module, res) - sizeof(GroupIconHeader)) / sizeof(GroupIconEntry)));
    int best = -1, bestWidth = 0;
    bool bestLarge = false;
    for (int i = 0; i < count; ++i) {
        const int w = entries[i].width ? entries[i].width : 256;
        const bool large = w >= wantedSize;
        bool better;
        if (best < 0) better = true;
        else if (large != bestLarge) better = large;
        else if (w != bestWidth) better = large ? w < bestWidth : w > bestWidth;
        else better = entries[i].bitCount > entries[best].bitCount;
        if (better) best = i, bestWidth = w, bestLarge = large;
    }
    if (best < 0) return nullptr;
    // Zero sizes with no flags keep the icon at the size stored in the resource; TRUE asks for an
    // icon rather than a cursor.
    HRSRC iconRes = FindResourceW(module, MAKEINTRESOURCEW(entries[best].id), RT_ICON);
    HGLOBAL iconData = iconRes ? LoadResource(module, iconRes) : nullptr;
    auto* bits = iconData ? static_cast<BYTE*>(LockResource(iconData)) : nullptr;
    if (!bits) return nullptr;
    return CreateIconFromResourceEx(bits, SizeofResource(module, iconRes), TRUE, 0x30000, 0, 0, 0);
}

// An empty file names the running executable, which is only looked up and never freed; any other
// file is mapped as data only. A negative number is a group's resource id (-5 means id 5), and 0
// or above is the n-th group in enumeration order, with 0 taken as 1. The size sought is width, or
// height when width is -1, or the system icon size when that is not positive.
HICON IconFromModule(const Char* file, int number, int width, int height) {
    const bool own = !*file;
    HMODULE module = own ? GetModuleHandleW(nullptr) : LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HICON icon = nullptr;
    if (module) {
        int wanted = width == -1 ? height : width;
        if (wanted <= 0) wanted = GetSystemMetrics(SM_CXICON);
        if (number < 0) {
            icon = IconFromGroup(module, MAKEINTRESOURCEW(-number), wanted);
        } else {
            GroupSearch search{number ? number : 1};
            EnumResourceNamesW(module, RT_GROUP_ICON, EnumGroup, reinterpret_cast<LONG_PTR>(&search));
            if (search.found) {
                icon = IconFromGroup(module, search.found, wanted);
                if (!search.foundIsId) free(search.found);
            }
        }
        if (!own) FreeLibrary(module);
    }
    if (!icon && !own) {
        // When the resource route found nothing, ExtractIconW gets a 0-based index: number 3
        // becomes 2, a number below -1 is passed on unchanged as a negative resource id, and 0 or
        // -1 becomes 0.
        const UINT index = number >= 1 ? static_cast<UINT>(number - 1) : number < -1 ? static_cast<UINT>(number) : 0;
        icon = ExtractIconW(GetModuleHandleW(nullptr), file, index);
        if (icon == reinterpret_cast<HICON>(1)) icon = nullptr;  // "not an executable"
    }
    return icon;
}

// GDI+'s flat interface, reached only while a picture is being read.
struct GdiplusStartupInput {
    // The layout of GDI+'s startup input, version 1, with no debug callback.
    UINT32 version = 1;
    void* debugCallback = nullptr;
    BOOL suppressBackgroundThread = FALSE;
    BOOL suppressExternalCodecs = FALSE;
};
using GdiplusStartupFn = int(WINAPI*)(ULONG_PTR*, const GdiplusStartupInput*, void*);
using GdiplusShutdownFn = void(WINAPI*)(ULONG_PTR);
using CreateBitmapFromFileFn = int(WINAPI*)(const WCHAR*, void**);
using CreateHbitmapFn = int(WINAPI*)(void*, HBITMAP*, DWORD);
using DisposeImageFn = int(WINAPI*)(void*);

// Resolves the five flat functions by name and gives up before startup if any is missing. GDI+ is
// started and shut down around this one file; a status of 0 means success. The bitmap is made over
// an opaque black background (0xFF000000), and the GDI+ image is disposed of whether or not the
// conversion succeeded.
HBITMAP BitmapThroughGdiplus(HMODULE gdiplus, const Char* file) {
    auto startup = reinterpret_cast<GdiplusStartupFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdiplusStartup")));
    auto shutdown = reinterpret_cast<GdiplusShutdownFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdiplusShutdown")));
    auto fromFile = reinterpret_cast<CreateBitmapFromFileFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipCreateBitmapFromFile")));
    auto toHbitmap = reinterpret_cast<CreateHbitmapFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipCreateHBITMAPFromBitmap")));
    auto dispose = reinterpret_cast<DisposeImageFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipDisposeImage")));
    if (!startup || !shutdown || !fromFile || !toHbitmap || !dispose) return nullptr;
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    if (startup(&token, &input, nullptr) != 0) return nullptr;
    HBITMAP bitmap = nullptr;
    void* image = nullptr;
    if (fromFile(file, &image) == 0 && image) {
        if (toHbitmap(image, &bitmap, 0xFF000000) != 0) bitmap = nullptr;
        dispose(image);
    }
    shutdown(token);
    return bitmap;
}

// The OLE picture loader's picture; the caller copies its bitmap and then releases it.
IPicture* PictureThroughOle(const Char* file) {
    // Reads the whole file into a movable global block; a missing, empty or short-read file gives
    // null.
    FileHandle f(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return nullptr;
    DWORD size = GetFileSize(f.Get(), nullptr);
    if (size == INVALID_FILE_SIZE || !size) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return nullptr;
    void* bytes = GlobalLock(memory);
    DWORD read = 0;
    const bool ok = bytes && ReadFile(f.Get(), bytes, size, &read, nullptr) && read == size;
    if (bytes) GlobalUnlock(memory);
    IStream* stream = nullptr;
    // Passing TRUE hands the block to the stream, so after success only the stream's release frees
    // it; when the read or the stream fails, the block is freed here.
    if (!ok || FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return nullptr;
    }
    IPicture* picture = nullptr;
    if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture))))
        picture = nullptr;
    stream->Release();  // frees the memory block too
    return picture;
}

// Sizes come from GetObjectW on a bitmap; for an icon or cursor they come from its mask. An icon
// without a color bitmap has a mask of twice its height, holding both masks, so the height is
// halved. GetIconInfo creates both bitmaps, so they are deleted here. Failure leaves 0 × 0.
void ImageSize(HANDLE image, int type, int& w, int& h) {
    w = h = 0;
    BITMAP bm{};
    if (type == kImageBitmap) {
        if (GetObjectW(image, sizeof bm, &bm)) w = bm.bmWidth, h = bm.bmHeight;
        return;
    }
    ICONINFO info{};
    if (!GetIconInfo(static_cast<HICON>(image), &info)) return;
    if (GetObjectW(info.hbmMask, sizeof bm, &bm)) {
        w = bm.bmWidth;
        h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
}

// Every type that is neither bitmap nor icon, kImageUnknown included, maps to IMAGE_CURSOR.
UINT LoadType(int type) { return type == kImageBitmap ? IMAGE_BITMAP : type == kImageIcon ? IMAGE_ICON : IMAGE_CURSOR; }

}  // namespace

// Null is ignored; any type other than bitmap or cursor, kImageUnknown included, is freed as an
// icon.
void DestroyImage(HANDLE image, int type) {
    if (!image) return;
    if (type == kImageBitmap) DeleteObject(image);
    else if (type == kImageCursor) DestroyCursor(static_cast<HCURSOR>(image));
    else DestroyIcon(static_cast<HICON>(image));
}

// The steps run in this order: handle texts, then the size request, then the route (module icons,
// LoadImageW for the extensions the system knows, GDI+ or OLE for the rest), then finishing, which
// resizes or copies and turns a bitmap into an icon when iconNumber is 1 or more.
HANDLE LoadImageFromFile(const Char* file, int width, int height, int& type, int iconNumber, bool useGdiplus) {
    type = kImageUnknown;
    HANDLE image = nullptr;
    bool borrowed = false;  // the image is the script's own handle, given with "*"
    // fromHandle and fromModule stop the finishing step from loading the image again from the
    // path.
    bool fromHandle = false, fromModule = false;
    // 1. Handle texts.
    const bool isIcon = StartsFold(file, L"HICON:");
    if (isIcon || StartsFold(file, L"HBITMAP:")) {
        // The handle text follows the 6 characters of "HICON:" or the 8 of "HBITMAP:".
        const Char* p = file + (isIcon ? 6 : 8);
        if (*p == L'*') borrowed = true, ++p;
        // A zero handle returns null while type is still kImageUnknown.
        image = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ParseInt64(p)));
        if (!image) return nullptr;
        type = isIcon ? kImageIcon : kImageBitmap;
        fromHandle = true;
    }
    // 3. The size request.
    bool proportionalW = false, proportionalH = false;
    // A -1 against a 0 means no size at all: -1 × 0 becomes 0 × 0. -1 × 48 makes the width
    // proportional to a height of 48.
    if ((width == -1 && height == 0) || (height == -1 && width == 0)) width = height = 0;
    else if (width == -1) proportionalW = true;
    else if (height == -1) proportionalH = true;
    const bool proportional = proportionalW || proportionalH;

    // The file name is kept for the reload at step 5.
    std::wstring path = file;
    if (!fromHandle) {
        // 2. The route.
        const Char* dot = wcsrchr(file, L'.');
        const Char* ext = dot ? dot + 1 : L"";
        // Any icon number other than 0 or 1 sends the file to the module route, as does any of
        // these extensions; for example "shell32.dll" with number 0 takes the first icon group.
        bool module = iconNumber > 1 || iconNumber < 0;
        for (const Char* m : {L"exe", L"dll", L"icl", L"cpl", L"scr"})
            if (CompareFoldAZ(ext, m) == 0) module = true;
        if (module) {
            image = IconFromModule(file, iconNumber, width, height);
            if (!image) return nullptr;
            type = kImageIcon;
            fromModule = true;
        } else {
            // Other extensions leave the type unknown, and the file goes to GDI+ or OLE.
            if (!CompareFoldAZ(ext, L"ico")) type = kImageIcon;
            else if (!CompareFoldAZ(ext, L"cur") || !CompareFoldAZ(ext, L"ani")) type = kImageCursor;
            else if (!CompareFoldAZ(ext, L"bmp")) type = kImageBitmap;
            // 4. Loading an image file.
            HMODULE gdiplus = useGdiplus ? LoadLibraryW(L"gdiplus.dll") : nullptr;
            if (!gdiplus) useGdiplus = false;
            if (type != kImageUnknown && !useGdiplus) {
                // A proportional request loads at the file's own size (0, 0) so that step 5 can
                // measure its aspect ratio.
                image = LoadImageW(nullptr, file, LoadType(type), proportional ? 0 : width, proportional ? 0 : height,
                                   LR_LOADFROMFILE | (type == kImageBitmap ? LR_CREATEDIBSECTION : 0));
                if (!image) {
                    // A missing file ends here. An existing file the system could not load is
                    // tried as a module when an icon number is given; otherwise it drops through
                    // to GDI+ or OLE.
                    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return nullptr;
                    if (iconNumber >= 1) {
                        image = IconFromModule(file, iconNumber, width, height);
                        if (image) type = kImageIcon, fromModule = true;
                    }
                } else if (iconNumber == 0 && !proportional) {
                    return image;
                }
            }
            IPicture* picture = nullptr;
            if (!image) {
                // Without GDI+ asked for, JPEG and GIF files go to OLE. Every other file goes to
                // GDI+, which is loaded now if it is not loaded yet. OLE is tried otherwise only
                // when gdiplus.dll could not be loaded.
                const bool oleFirst = !useGdiplus && (!CompareFoldAZ(ext, L"jpg") || !CompareFoldAZ(ext, L"jpeg") ||
                                                      !CompareFoldAZ(ext, L"gif"));
                if (!oleFirst) {
                    if (!gdiplus) gdiplus = LoadLibraryW(L"gdiplus.dll");
                    if (gdiplus) image = BitmapThroughGdiplus(gdiplus, file);
                }
                if (!image && (oleFirst || !gdiplus)) {
                    picture = PictureThroughOle(file);
                    OLE_HANDLE h = 0;
                    if (picture && SUCCEEDED(picture->get_Handle(&h))) image = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
                }
                if (image) type = kImageBitmap;
            }
            // gdiplus.dll is unloaded on every path past this point, whether or not it produced
            // the image.
            if (gdiplus) FreeLibrary(gdiplus);
            if (!image) {
                if (picture) picture->Release();
                return nullptr;
            }
            if (picture) {
                // The picture owns its bitmap: the result is always a copy.
                int w = width, h = height;
                // The missing side comes from the picture's own size: 200 × 100 with a height of
                // 50 gives 200 / 100 × 50 + 0.5, so the width becomes 100.
                if (proportional) {
                    int ow, oh;
                    ImageSize(image, kImageBitmap, ow, oh);
                    if (proportionalW && oh) w = static_cast<int>(static_cast<double>(ow) / oh * h + 0.5);
                    if (proportionalH && ow) h = static_cast<int>(static_cast<double>(oh) / ow * w + 0.5);
                }
                HANDLE copy = CopyImage(image, IMAGE_BITMAP, w, h, w || h ? 0 : LR_COPYRETURNORG);
                picture->Release();
                image = copy;
                if (!image) return nullptr;
                // A numbered icon skips step 5, since the copy above is already at its final size.
                if (iconNumber >= 1) goto toIcon;
                return image;
            }
        }
    }
    // 5. Finishing.
    if (proportional) {
        // The missing side is derived as above from the loaded image; an icon of 32 × 32 with a
        // height of 48 gets a width of 48. A measured side of 0 makes the derived side 0.
        int ow, oh;
        ImageSize(image, type, ow, oh);
        if (proportionalW) width = oh ? static_cast<int>(static_cast<double>(ow) / oh * height + 0.5) : 0;
        else height = ow ? static_cast<int>(static_cast<double>(oh) / ow * width + 0.5) : 0;
        // Icons and cursors read from a file are loaded again from the path at the derived size,
        // so the system picks the file's image for that size. The first load is destroyed, and the
        // reload, null or not, is the result.
        if (type != kImageBitmap && !fromModule && !fromHandle) {
            HANDLE again = LoadImageW(nullptr, path.c_str(), LoadType(type), width, height, LR_LOADFROMFILE);
            DestroyImage(image, type);
            return again;
        }
    }
    // A copy is made for a size, for a borrowed handle, or for a bitmap about to become an icon.
    // An owned original is freed by LR_COPYDELETEORG, and LR_COPYRETURNORG hands it back unchanged
    // when the size already matches. A borrowed original gets flags 0, so it is left as it is. On
    // failure only an owned original is destroyed.
    if (width || height || borrowed || (iconNumber >= 1 && type == kImageBitmap)) {
        HANDLE copy = CopyImage(image, LoadType(type), width, height, borrowed ? 0 : (LR_COPYDELETEORG | LR_COPYRETURNORG));
        if (!copy) {
            if (!borrowed) DestroyImage(image, type);
            return nullptr;
        }
        image = copy;
        borrowed = false;  // a copy is the caller's
    }
toIcon:
    // The same bitmap serves as both color and mask. CreateIconIndirect makes its own copies of
    // the bitmaps, so the source is deleted afterwards.
    if (iconNumber >= 1 && type == kImageBitmap) {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = info.hbmMask = static_cast<HBITMAP>(image);
        HICON icon = CreateIconIndirect(&info);
        if (!borrowed) DeleteObject(image);
        image = icon;
        type = kImageIcon;
    }
    return image;
}

// Draws the icon into a 32-bit DIB of the icon's size. The size is taken from the color bitmap, or
// for a monochrome icon from half the mask's height. The color and mask bitmaps from GetIconInfo
// are held by the GdiObject wrappers. A null icon, or one GetIconInfo refuses, returns before
// destroyIcon is acted on.
HBITMAP IconToBitmap(HICON icon, bool destroyIcon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return nullptr;
    GdiObject<HBITMAP> color(info.hbmColor), mask(info.hbmMask);
    BITMAP bm{};
    int w = 0, h = 0;
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) w = bm.bmWidth, h = bm.bmHeight;
    else if (GetObjectW(info.hbmMask, sizeof bm, &bm)) w = bm.bmWidth, h = bm.bmHeight / 2;
    HBITMAP result = nullptr;
    if (w > 0 && h > 0) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;  // bottom-up
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        MemoryDc dc(CreateCompatibleDC(nullptr));
        result = dc ? CreateDIBSection(dc.Get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (result) {
            HGDIOBJ old = SelectObject(dc.Get(), result);
            DrawIconEx(dc.Get(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
            SelectObject(dc.Get(), old);
            // GdiFlush makes the drawing land in the DIB's bits before they are read.
            GdiFlush();
            auto* px = static_cast<uint32_t*>(bits);
            const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
            bool hasAlpha = false;
            // Pixels that already carry alpha are kept as drawn; otherwise alpha is built from the
            // mask.
            for (size_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = (px[i] >> 24) != 0;
            if (!hasAlpha) {
                std::vector<uint32_t> maskBits(count);
                // The mask is read through the same 32-bit layout. A mask pixel with any color bit
                // set becomes fully transparent (0); every other pixel becomes opaque.
                const bool haveMask = GetDIBits(dc.Get(), info.hbmMask, 0, static_cast<UINT>(h), maskBits.data(), &bi,
                                                DIB_RGB_COLORS) != 0;
                for (size_t i = 0; i < count; ++i)
                    px[i] = haveMask && (maskBits[i] & 0xFFFFFF) ? 0 : (px[i] | 0xFF000000u);
            }
        }
    }
    if (destroyIcon) DestroyIcon(icon);
    return result;
}

void SetPictureControl(GuiControlType* c, const Char* text) {
    HWND hwnd = c->m_hwnd;
    // A picture style would take the text for a resource name: the text is stored while the control is plain.
    SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) & ~SS_TYPEMASK);
    SetWindowTextW(hwnd, text);
    RECT r{};
    GetWindowRect(hwnd, &r);
    // The control's window size is the requested size, unless star words override it.
    int width = r.right - r.left, height = r.bottom - r.top, number = 0;
    // A control given only one dimension keeps the picture's aspect ratio.
    if (!width != !height) (width ? height : width) = -1;
    bool sized = false;
    const Char* p = text;
    // Leading words start with '*'. "Icon" followed by a number sets the icon number, and a word
    // starting with w or h followed by a number sets that side. The first w or h word clears both
    // sides, so a side it does not name is 0. Other star words are ignored. The first word without
    // '*' begins the file name.
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p != L'*') break;
        const Char* w = ++p;
        while (*p && *p != L' ' && *p != L'\t') ++p;
        std::wstring word(w, static_cast<size_t>(p - w));
        if (word.size() >= 4 && CompareFoldAZ(word.c_str(), 4, L"Icon", 4) == 0) {
            number = static_cast<int>(ParseInt64(word.c_str() + 4));
        } else if (!word.empty() && ((word[0] | 0x20) == L'w' || (word[0] | 0x20) == L'h')) {
            if (!sized) width = height = 0, sized = true;
            ((word[0] | 0x20) == L'w' ? width : height) = static_cast<int>(ParseInt64(word.c_str() + 1));
        }
    }
    int type;
    // An empty name loads nothing, and the control is given an empty bitmap.
    HANDLE image = *p ? LoadImageFromFile(p, width, height, type, number, false) : nullptr;
    const bool isBitmap = image && type == kImageBitmap;
    LONG style = GetWindowLongW(hwnd, GWL_STYLE) & ~(SS_TYPEMASK);
    // Icons and cursors are shown with SS_ICON; bitmaps, and the empty case, with SS_BITMAP.
    SetWindowLongW(hwnd, GWL_STYLE, style | (isBitmap || !image ? SS_BITMAP : SS_ICON));
    const UINT kind = isBitmap || !image ? IMAGE_BITMAP : IMAGE_ICON;
    // The control may keep a copy of what it is given; what it hands back is ours to free.
    HANDLE old = reinterpret_cast<HANDLE>(SendMessageW(hwnd, STM_SETIMAGE, kind, reinterpret_cast<LPARAM>(image)));
    // The previous picture may have been of the other kind.
    if (old && old != image) DestroyImage(old, GetObjectType(old) == OBJ_BITMAP ? kImageBitmap : kImageIcon);
    // When the control holds something other than the handle it was sent, it has made its own
    // copy, so the handle sent is freed here; a null image needs nothing.
    HANDLE kept = reinterpret_cast<HANDLE>(SendMessageW(hwnd, STM_GETIMAGE, kind, 0));
    if (image && kept != image) DestroyImage(image, type);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The handle that STM_SETIMAGE returns is freed as the kind its GDI object type reports.
void FreeControlPicture(GuiControlType* c) {
    const bool icon = (GetWindowLongW(c->m_hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    HANDLE image = reinterpret_cast<HANDLE>(SendMessageW(c->m_hwnd, STM_SETIMAGE, icon ? IMAGE_ICON : IMAGE_BITMAP, 0));
    if (image) DestroyImage(image, GetObjectType(image) == OBJ_BITMAP ? kImageBitmap : kImageIcon);
}

// Option words: "Icon" followed by a number; "GDI+", which is on unless the next character is '0';
// and w or h followed by a number. Other words are ignored. With neither side given, both become 0
// (the image's own size); with only one given, the other stays -1 and is proportional, so "w64"
// means 64 wide with the height following.
FResult BifLoadPicture(const Char* file, Opt<const Char*> options, ValueToken* imageType, ValueRet ret) {
    int width = -1, height = -1, number = 0;
    bool gdiplus = false;
    for (const Char* p = options ? *options : L""; *p;) {
        while (*p == L' ' || *p == L'\t') ++p;
        const Char* w = p;
        while (*p && *p != L' ' && *p != L'\t') ++p;
        const size_t n = static_cast<size_t>(p - w);
        if (!n) break;
        std::wstring word(w, n);
        if (n >= 4 && CompareFoldAZ(w, 4, L"Icon", 4) == 0) number = static_cast<int>(ParseInt64(word.c_str() + 4));
        else if (n >= 4 && CompareFoldAZ(w, 4, L"GDI+", 4) == 0) gdiplus = word.c_str()[4] != L'0';
        else if ((*w | 0x20) == L'w') width = static_cast<int>(ParseInt64(word.c_str() + 1));
        else if ((*w | 0x20) == L'h') height = static_cast<int>(ParseInt64(word.c_str() + 1));
    }
    if (width == -1 && height == -1) width = height = 0;
    Var* var = nullptr;
    // An output parameter that is not a variable raises an error before anything is loaded.
    if (imageType) {
        var = md::OutputVar(*imageType);
        if (!var) {
            (void)md::RaiseOutputNeedsVar(2, *imageType);
            return FrFail;
        }
    }
    int type;
    HANDLE image = LoadImageFromFile(file, width, height, type, number, gdiplus);
    // Without an output variable the caller cannot learn the type, so an icon or cursor is
    // converted to a bitmap.
    if (image && !var && type != kImageBitmap) {
        image = IconToBitmap(static_cast<HICON>(image), true);
        type = kImageBitmap;
    }
    // The output receives kImageUnknown (-1) when nothing loaded. A failed assignment frees the
    // image.
    if (var && var->AssignInteger(image ? type : kImageUnknown) != Status::Ok) {
        DestroyImage(image, type);
        return FrFail;
    }
    // The handle is returned as an integer; 0 when nothing loaded.
    ret.result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(image)));
    return FrOk;
}

}  // namespace brm
