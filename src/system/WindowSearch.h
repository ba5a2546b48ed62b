// Window search: the WinTitle criteria (title, brm_ keywords, window text and exclusions), the match modes,
// the hidden-window rules and the last found window. Groups and control look-up have files of their own.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "objects/MdFunc.h"

namespace brm {

enum class FindLast { No, Yes };
enum class Remember { No, Yes };

// The four criteria strings of a window function; null pieces count as empty.
struct Criteria {
    const Char* title = L"";
    const Char* text = L"";
    const Char* excludeTitle = L"";
    const Char* excludeText = L"";
    bool AllEmpty() const { return !*title && !*text && !*excludeTitle && !*excludeText; }
};

// A WinTitle argument: a handle (an integer, or an object's Hwnd) or criteria text. The broadcast handle
// 0xFFFF is never a window of its own: as a target it would reach every top-level window.
struct WinTitleArg {
    bool isHandle = false;
    HWND hwnd = nullptr;
    const Char* text = L"";
    Char buffer[kScratchChars];
};
Status LoadWinTitle(const Opt<ValueToken*>& value, WinTitleArg& out);
Criteria MakeCriteria(const WinTitleArg& title, const Opt<const Char*>& text, const Opt<const Char*>& excludeTitle,
                      const Opt<const Char*>& excludeText);

// Visible and not cloaked, unless hidden windows are detected.
bool WindowIsDetectable(HWND hwnd);
bool WindowIsCloaked(HWND hwnd);
// The window class of the script's Gui windows, each holding its Gui record in its user data.
constexpr const wchar_t* kGuiWindowClass = L"BrindlemarGUI";
// One of this program's own Gui windows, shown or not.
bool IsOwnGuiWindow(HWND hwnd);
bool WindowIsHung(HWND hwnd);

HWND SearchWindow(const Criteria& c, FindLast findLast, Remember remember);
HWND SearchActiveWindow(const Criteria& c, Remember remember);
// Every match in Z-order: counted, and appended to the array when one is given.
class Array;
int32_t CountWindows(const Criteria& c, Array* collector, HWND* lastMatch);
// Whether one window meets the criteria.
bool WindowMatches(HWND hwnd, const Criteria& c);

// The window of a window function: "Target window not found." (a TargetError) when there is none.
FResult TargetWindow(const Opt<ValueToken*>& winTitle, const Opt<const Char*>& text,
                     const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText, FindLast findLast,
                     HWND& out);
FResult RaiseWindowNotFound(const Char* extra);

// Brings a window to the front, restoring it when minimized unless kept so; the window that came to the
// front (the window or one it owns), or null.
enum class KeepMinimized { No, Yes };
HWND ActivateWindow(HWND hwnd, KeepMinimized keep);

// A window's title (its text as a window search reads it) and class name; whether a title matches in the
// given title match mode (1 to 4).
std::wstring WindowTitle(HWND hwnd);
std::wstring ClassOf(HWND hwnd);
bool TitleMatches(const std::wstring& hay, const std::wstring& needle, int mode);

// The last found window of the running thread.
HWND LastFoundWindow();
void SetLastFoundWindow(HWND hwnd);

// Waits the window delay (or the control delay) of the running thread, pumping messages.
void WindowDelay();
void ControlDelay();

// The process of a window: its image path, and the name (the part after the last backslash).
bool WindowProcessPath(HWND hwnd, Char* out, DWORD size);

}  // namespace brm
