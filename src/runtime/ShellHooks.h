// What the core asks of the application shell above it. The core never includes the shell: the shell fills
// these in when it starts, and until then each does nothing, so the core also runs on its own (unit tests).
#pragma once
#include <windows.h>
#include <cstdint>

namespace brm {

// The hidden main window the shell creates: the target of the loop's timers and of the private messages the
// layers above post. Null before it exists and after it is destroyed.
extern HWND g_mainWindow;

// Standard command ids: the tray menu's items and their menu-bar twins run the same command, and the error
// dialog's buttons carry the ids of the commands they run.
enum MenuCommandId : WORD {
    kTrayOpen = 65300,
    kTrayHelp = 65301,
    kTrayFramePeek = 65302,
    kTrayReload = 65303,
    kTrayEditScript = 65304,
    kTraySuspend = 65305,
    kTrayPause = 65306,
    kTrayExit = 65307,
    kMenuReload = 65400,
    kMenuEditScript = 65401,
    kMenuFramePeek = 65402,
    kMenuPause = 65403,
    kMenuSuspend = 65404,
    kMenuExit = 65405,
    kMenuViewLines = 65406,
    kMenuViewVariables = 65407,
    kMenuViewHotkeys = 65408,
    kMenuViewKeyHistory = 65409,
    kMenuRefresh = 65410,
    kMenuUserManual = 65411,
    kMenuWebSite = 65412,
};

struct IObject;

struct ShellHooks {
    void (*showThreadState)();      // the tray icon shows whether the running thread is paused
    bool (*runCommand)(WORD id);    // a standard command; false for an id the shell does not handle
    void (*destroyMainWindow)();    // with the tray icon
    void (*flushFiles)();           // at exit: File objects still referenced keep what was written to them
    void (*allowMainWindowChanged)();          // A_AllowMainWindow: the tray menu's Open item follows it
    void (*editSource)(const wchar_t* path);   // the error dialog's link: the source file in an editor
    HICON (*windowIcon)();                     // the icon a window of the script shows: the tray's, once set
    HMENU (*menuHandle)(IObject* bar);         // a MenuBar object's menu, made on first use; null on failure
    bool (*postMenuItem)(uint32_t id);         // an item of a menu bar chosen in a window of the script
};
extern ShellHooks g_shellHooks;

}  // namespace brm
