// Picture: the one image loader (files the system loads itself, icons in modules, other formats through
// GDI+ or the OLE picture loader, handles written as text), the icon-to-bitmap conversion, and LoadPicture.
#pragma once
#include <windows.h>
#include "objects/MdFunc.h"

namespace brm {

// Image types, as LoadPicture's output gives them.
constexpr int kImageUnknown = -1;
constexpr int kImageBitmap = 0;
constexpr int kImageIcon = 1;
constexpr int kImageCursor = 2;

// Loads `file` at width × height (0 own size; -1 in one dimension proportional to the other). iconNumber
// picks an icon of a module (1-based; below 0 a group's resource id) and, for an image, turns the result
// into an icon. Null when nothing could be loaded. The caller owns the result (DestroyImage).
// A handle text "HBITMAP:n" or "HICON:n" hands that handle over: the loader either returns it or frees it
// once it has made a copy. With "*" ("HBITMAP:*n") the handle stays the script's: the loader copies it and
// never frees it, so exactly one owner frees each handle.
HANDLE LoadImageFromFile(const Char* file, int width, int height, int& type, int iconNumber, bool useGdiplus);
void DestroyImage(HANDLE image, int type);
// A 32-bit bitmap with transparency drawn from an icon; null on failure. destroyIcon frees the icon.
HBITMAP IconToBitmap(HICON icon, bool destroyIcon);

class GuiControlType;
// Shows the picture a Pic control's text names: "*w N", "*h N" and "*Icon N" words, then the file. Without a
// size the control's own size is asked for (0 × 0, the picture's own, while the control has none yet). The
// picture replaces and frees the control's previous one; nothing loaded leaves the control empty.
void SetPictureControl(GuiControlType* control, const Char* text);
// Frees the picture a Pic control shows, as its window goes.
void FreeControlPicture(GuiControlType* control);

FResult BifLoadPicture(const Char* file, Opt<const Char*> options, ValueToken* imageType, ValueRet ret);

}  // namespace brm
