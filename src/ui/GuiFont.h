// GuiFont: the process-wide table of fonts that Gui windows and their controls share, and the options
// SetFont reads. Fonts are never freed: any window may still be drawing with one.
#pragma once
#include <windows.h>
#include <cstdint>
#include "expr/ValueToken.h"

namespace brm {

// Why 200: each entry is a GDI font held for the life of the process, and GDI objects are a per-process
// quota; a script that creates fonts in a loop meets this limit long before that one.
constexpr int kMaxFonts = 200;
// The text colour that means "the control's own default".
constexpr COLORREF kDefaultTextColor = CLR_DEFAULT;

// The font of an entry; entry 0 (the system's DEFAULT_GUI_FONT) is made on first use.
HFONT FontHandle(int index);
const LOGFONTW& FontInfo(int index);
int DefaultFontIndex();

// Applies SetFont's options and face name to the entry `current`: the entry found or made goes to
// `index`, a "c" colour to `color`. Fail with the error raised ("Invalid option.", "Too many fonts.",
// "Can't create font.").
Status ResolveFont(int current, const Char* options, const Char* faceName, int& index, COLORREF& color);

// A colour as Gui options and properties write it: a name, six hex digits, or "Default" (the default
// marker given). False for anything else.
bool GuiColorFromText(const Char* text, COLORREF defaultMarker, COLORREF& color);

}  // namespace brm
