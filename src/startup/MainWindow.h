// The hidden main window: how other instances find this one, the target of its private messages, and
// the standard menu commands that the tray menu, the menu bar and the error dialog share.
#pragma once
#include <windows.h>
#include <string>
#include "runtime/ShellHooks.h"

namespace brm {

constexpr const wchar_t* kMainWindowClass = L"Brindlemar";
constexpr WPARAM kReloadRequest = 1030;   // WM_COMMNOTIFY from a newer instance started with /restart
constexpr WPARAM kReplaceRequest = 1031;  // WM_COMMNOTIFY from a newer instance under #SingleInstance



// Hands the core what it asks of the shell (the tray icon, standard commands, the main window's messages and
// keys) before anything runs.
void ConnectShell();

// Registers the class and creates the hidden window titled with the main window title. Shows the
// failing step ("RegClass" or "CreateWindow") in a message box and returns false on failure.
bool CreateMainWindow();
void DestroyMainWindow();

// The menu bar's keys (Ctrl+R, F5 ...) for a message addressed to the main window or its pane; true when
// the message became a command.
bool TranslateMainWindowKeys(MSG& msg);

// Runs a standard command as WM_COMMAND on the main window would; callable before the window exists
// (the error dialog of a load error). Returns false for an id that is not handled here.
bool RunMenuCommand(WORD id);

// Edit Script for one source file: activates an editor window already showing it, else opens it with
// the "edit" verb or Notepad. Names of embedded or standard-input sources (starting "*") do nothing.
void EditSourceFile(const std::wstring& fullPath);

}  // namespace brm
