// GuiType: the native layout of Gui objects: one window of the "BrindlemarGUI" class, its controls, its
// handlers, and the layout state that places each new control relative to the ones before.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "objects/Object.h"
#include "ui/GuiControl.h"

namespace brm {


// Why 11000: a control's dialog id is its index + 3 and ids from 11003 up belong to menu-bar items.
constexpr uint32_t kMaxControls = 11000;
constexpr uint32_t kControlIdOffset = 3;
// Min and max tracking sizes: not set, or "the size the first Show gives".
constexpr int32_t kSizeUnset = static_cast<int32_t>(0x80000000u);
constexpr int32_t kSizeOfFirstShow = static_cast<int32_t>(0x80000001u);
constexpr int32_t kMarginUnset = INT32_MIN;

class GuiType : public Object {
public:
    static GuiType* Create();
    // The Gui whose window this is (the class's own window in this process), or null.
    static GuiType* FromWindow(HWND hwnd);
    // The first Gui on the list (for walks such as menu-bar redraws).
    static GuiType* First();
    // The exit sequence's step: every Gui window destroyed, which drops the references shown windows hold.
    static void DestroyAll();
    GuiType* Next() const { return m_next; }

    Status Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

    uint32_t ControlCount() const { return static_cast<uint32_t>(m_controls.size()); }
    GuiControlType* ControlAt(uint32_t index) const { return index < m_controls.size() ? m_controls[index] : nullptr; }
    // The index of the control whose window this is (or whose ancestor below the Gui is), kNoControl when none.
    uint32_t FindControl(HWND hwnd) const;
    uint32_t IndexOf(const GuiControlType* control) const;
    // A control by window handle, name, ClassNN or text; null when none matches.
    GuiControlType* FindControlByRef(const ValueToken& ref);

    // Hides the window as Hide does, with the visibility update.
    void HideWindow();
    // Destroy: the window, the controls, the self-reference. Safe to call twice. From WM_DESTROY the
    // window is already going: it is not destroyed a second time.
    enum class WindowGoing { No, Yes };
    void DestroyWindowAndControls(WindowGoing going = WindowGoing::No);
    // After the window was hidden by a close or destroyed: ends a script that nothing keeps running.
    static void ExitIfIdle();
    // The visible flag and the self-reference follow the window's visibility.
    void UpdateVisibility();

    int Scale(int n) const { return m_dpiScale ? MulDiv(n, DpiNow(), 96) : n; }
    int Unscale(int n) const { return m_dpiScale ? MulDiv(n, 96, DpiNow()) : n; }
    static int DpiNow();
    void EnsureMargins();
    HBRUSH BackBrush() const { return m_brush; }

    HWND m_hwnd = nullptr;
    std::vector<GuiControlType*> m_controls;  // each holds one reference
    IObject* m_sink = nullptr;  // referenced unless it is the Gui itself
    GuiHandlerList m_handlers;
    std::wstring m_name;
    HWND m_owner = nullptr;
    bool m_isChild = false;
    DWORD m_style = 0x84CA0000;  // WS_POPUP, WS_CLIPSIBLINGS, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX
    DWORD m_exStyle = 0;
    int m_marginX = kMarginUnset, m_marginY = kMarginUnset;
    // Layout: the last control added, the largest edges of all, the section and its largest edges.
    bool m_hasPrevious = false;
    int m_prevX = 0, m_prevY = 0, m_prevW = 0, m_prevH = 0;
    int m_maxRight = 0, m_maxBottom = 0;
    int m_sectionX = 0, m_sectionY = 0, m_sectionMaxRight = 0, m_sectionMaxBottom = 0;
    int m_font = 0;
    COLORREF m_textColor = CLR_DEFAULT;
    COLORREF m_backColor = kSystemColor;
    HBRUSH m_brush = nullptr;
    uint32_t m_defaultButton = kNoControl;
    GuiControlType* m_statusBar = nullptr;
    uint8_t m_tabCount = 0;
    GuiControlType* m_currentTab = nullptr;  // the Tab control that new controls join, and its page
    uint8_t m_currentPage = 0;
    bool m_useTabSet = false;  // UseTab chose the tab (or none) explicitly
    int32_t m_minW = kSizeUnset, m_minH = kSizeUnset, m_maxW = kSizeUnset, m_maxH = kSizeUnset;
    bool m_firstShow = true;
    bool m_hadWindow = false;  // a destroyed Gui is not made anew
    bool m_inShow = false;
    bool m_dpiScale = true;
    bool m_theme = true;
    bool m_visible = false;
    bool m_destroying = false;
    bool m_selfReferenced = false;
    bool m_previousWasRadio = false;
    HDROP m_drop = nullptr;
    IObject* m_menuBar = nullptr;  // referenced: a MenuBar object

protected:
    explicit GuiType(IObject* base);
    ~GuiType() override;

private:
    Status New(ValueToken** params, int paramCount);
    Status Show(const Char* options);
    Status ApplyWindowOptions(const Char* options, bool& lastFound, int& ownDialogs);
    Status Submit(CallResult& result, bool hide);
    void Unlink();

    GuiType* m_prev = nullptr;
    GuiType* m_next = nullptr;
};

// Gui window class: registered on the first Gui.
bool RegisterGuiWindowClass();
extern ATOM g_guiClassAtom;

}  // namespace brm
