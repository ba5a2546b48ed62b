// FileSelect through the system's common item dialog (open, save or folder picking) and DirSelect
// through the shell's folder browser, both shown through the shared modal wait.
#include "ui/FileDialogs.h"
#include <shlobj.h>
#include <shobjidl.h>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/UniqueHandle.h"
#include "expr/Conversions.h"
#include "objects/Array.h"
#include "ui/DialogCommon.h"

namespace brm {

namespace {

// The filter's description and patterns are cut as the system's own file dialogs cut theirs.
constexpr size_t kMaxFilterNameChars = 128;
constexpr size_t kMaxFilterPatternChars = 1023;
// DirSelect's starting folder may hold two paths, an asterisk and a blank.
constexpr size_t kMaxStartingFolderChars = 524;

// FileSelect's option bits and the dialog options they stand for.
constexpr struct {
    // A bit of FileSelect's numeric option; bits missing from this table add no dialog option.
    uint32_t bit;
    FILEOPENDIALOGOPTIONS option;
} kFileOptionBits[] = {
    {1, FOS_FILEMUSTEXIST}, {2, FOS_PATHMUSTEXIST}, {8, FOS_CREATEPROMPT}, {16, FOS_OVERWRITEPROMPT},
    {32, FOS_NODEREFERENCELINKS},
};

// On failure the Ref is empty, and hr keeps the system's code for the caller to return.
template <class T>
Ref<T> CreateShellObject(REFCLSID cls, REFIID iid, HRESULT& hr) {
    void* raw = nullptr;
    hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, iid, &raw);
    return Ref<T>(SUCCEEDED(hr) ? static_cast<T*>(raw) : nullptr);
}

// The first call, with no buffer, gives the size including the terminator. The second gives the
// length without it, and the text is trimmed to that length. If the first call fails, the path
// comes back unchanged.
std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

struct FileFilter {
    std::wstring name, patterns;
};

// "Text Documents (*.txt; *.doc)": the description before " (", the patterns inside the parentheses
// without their blanks. Without parentheses the whole text is both.
FileFilter ParseFilter(const std::wstring& filter) {
    FileFilter parsed{filter, filter};
    size_t open = filter.find(L'(');
    if (open != std::wstring::npos) {
        size_t close = filter.rfind(L')');
        parsed.patterns.clear();
        // The patterns run from the first '(' to the last ')'. With no ')' after the '(', they
        // stay empty, and only the all-files entry is listed.
        if (close != std::wstring::npos && close > open) parsed.patterns.assign(filter, open + 1, close - open - 1);
        size_t end = filter.find(L" (");
        // Example: "Text Documents (*.txt; *.doc)" has " (" at 14. That gives the name "Text
        // Documents" and, once blanks are removed below, the patterns "*.txt;*.doc".
        if (end != std::wstring::npos && end <= kMaxFilterNameChars) parsed.name = filter.substr(0, end);
    }
    std::wstring packed;
    for (Char c : parsed.patterns)
        if (c != L' ') packed += c;
    parsed.patterns = packed.substr(0, kMaxFilterPatternChars);
    return parsed;
}

// A raised error that returned Ok was shown, and the user chose to continue.
FResult Raised(Status s) { return s == Status::Ok ? FrContinued : FrFail; }

// On failure, path keeps its value.
HRESULT ItemPath(IShellItem* item, std::wstring& path) {
    TaskMem<wchar_t> name;
    HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, name.Receive());
    if (SUCCEEDED(hr)) path = name.Get();
    return hr;
}

FResult HResultOf(HRESULT hr) { return FResult{static_cast<int32_t>(hr)}; }

// Once the browser is initialized, it selects the folder whose path is lParam; TRUE marks that
// value as a path rather than an ID list.
int CALLBACK SelectInitialFolder(HWND browser, UINT msg, LPARAM, LPARAM initial) {
    if (msg == BFFM_INITIALIZED && initial) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, initial);
    return 0;
}

}  // namespace

// Parses the options, claims a file-dialog slot, configures an open or save dialog, shows it
// inside a ModalWait, and turns the choice into text or an Array.
FResult BifFileSelect(Opt<const Char*> options, Opt<const Char*> rootOrFile, Opt<const Char*> title,
                      Opt<const Char*> filter, ValueRet ret) {
    const Char* rest = options ? *options : L"";
    // The first character, upper-cased, picks the mode. Any other first character is left in place
    // and must then be part of the number. Example: "M3" is multi-select with bits 1 and 2, and
    // "X3" is refused as parameter 0.
    const Char mode = static_cast<Char>(*rest >= L'a' && *rest <= L'z' ? *rest - 32 : *rest);
    const bool pickFolder = mode == L'D', multi = mode == L'M';
    if (pickFolder || multi || mode == L'S') ++rest;
    if (*rest && IsNumeric(rest, AllowNegative::No, AllowEmpty::No, AllowFloat::No) == NumericKind::None)
        return FrParam(0);
    const uint32_t bits = *rest ? static_cast<uint32_t>(ParseInt64(rest)) : 0;
    const bool hasFilter = filter && **filter;
    if (pickFolder && hasFilter) return FrParam(3);
    // The overwrite prompt asked for without the prompts of opening (must exist, create) means saving.
    const bool save = mode == L'S' || (!pickFolder && !multi && (bits & 16) && !(bits & (1 | 8)));

    // The slot is held until return, so the limit counts this dialog while its results are read
    // too.
    DialogSlot slot(DialogKind::File);
    if (!slot.Taken()) return Raised(slot.RaiseLimit());
    HRESULT hr;
    // Example: options "16" make a save dialog and "17" an open one. Multi-select never makes a
    // save dialog, which the IFileOpenDialog query below relies on.
    Ref<IFileDialog> dialog = CreateShellObject<IFileDialog>(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog,
                                                             IID_IFileDialog, hr);
    if (!dialog) return HResultOf(hr);

    // The dialog never changes the working directory, and answers with file-system paths only.
    FILEOPENDIALOGOPTIONS flags = FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM;
    for (const auto& b : kFileOptionBits)
        if (bits & b.bit) flags |= b.option;
    if (pickFolder) flags |= FOS_PICKFOLDERS;
    if (multi) flags |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(flags);

    std::wstring folder, fileName, given;
    if (rootOrFile && **rootOrFile) {
        given = *rootOrFile;
        DWORD attributes = GetFileAttributesW(given.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            folder = given;
        } else {
            size_t slash = given.find_last_of(L'\\');
            // "C:\name" keeps the root's backslash: "C:" alone names the drive's current folder.
            if (slash != std::wstring::npos)
                folder = given.substr(0, slash == 0 || given[slash - 1] == L':' ? slash + 1 : slash);
            fileName = slash == std::wstring::npos ? given : given.substr(slash + 1);
        }
    }
    // The folder is made absolute first; a folder that cannot be parsed leaves the dialog's own
    // choice of folder.
    if (!folder.empty()) {
        IShellItem* raw = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(FullPath(folder).c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&raw)))) {
            Ref<IShellItem> item(raw);
            dialog->SetFolder(item.get());
        }
    }
    if (!fileName.empty()) dialog->SetFileName(fileName.c_str());

    Char defaultTitle[1100];
    FormatMessageText(defaultTitle, 1100, MessageText(Msg::SelectTitle),
                      MessageText(pickFolder ? Msg::SelectWhatFolder : Msg::SelectWhatFile), DefaultDialogTitle());
    const Char* caption = title && **title ? *title : defaultTitle;
    dialog->SetTitle(caption);
    if (!pickFolder) {
        FileFilter parsed = hasFilter ? ParseFilter(*filter) : FileFilter{};
        // The parsed filter comes first when it has patterns, then the all-files entry, which is
        // always last. The entries point into parsed, which outlives the call.
        COMDLG_FILTERSPEC types[2];
        UINT count = 0;
        if (!parsed.patterns.empty()) types[count++] = {parsed.name.c_str(), parsed.patterns.c_str()};
        types[count++] = {MessageText(Msg::AllFilesFilter), L"*.*"};
        dialog->SetFileTypes(count, types);
    }

    {
        // The wait ends with the block, before any result is read or returned; there is no
        // time-out.
        ModalWait wait(0, {MessageText(Msg::DialogFileSelect), caption, L"starts at", given,
                           pickFolder ? L"Select Folder, Cancel" : save ? L"Save, Cancel" : L"Open, Cancel",
                           std::wstring()});
        hr = dialog->Show(DialogOwner());
    }
    CallResult& r = *ret.result;
    // Cancelling is not an error: the result is empty text, or an empty Array in multi-select
    // mode.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        if (!multi) {
            r.value.SetString(L"", 0);
            return FrOk;
        }
        Array* none = Array::Create();
        if (!none) return FrOutOfMemory;
        r.value.SetObject(none);
        return FrOk;
    }
    if (FAILED(hr)) return HResultOf(hr);
    if (!multi) {
        IShellItem* raw = nullptr;
        if (FAILED(hr = dialog->GetResult(&raw))) return HResultOf(hr);
        Ref<IShellItem> item(raw);
        std::wstring path;
        if (FAILED(hr = ItemPath(item.get(), path))) return HResultOf(hr);
        return StrRet{&r}.Set(path.c_str(), path.size()) ? FrOk : FrOutOfMemory;
    }
    // Several results come only through the open-dialog interface.
    IFileOpenDialog* openRaw = nullptr;
    if (FAILED(hr = dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&openRaw))))
        return HResultOf(hr);
    Ref<IFileOpenDialog> open(openRaw);
    IShellItemArray* itemsRaw = nullptr;
    if (FAILED(hr = open->GetResults(&itemsRaw))) return HResultOf(hr);
    Ref<IShellItemArray> items(itemsRaw);
    Array* chosen = Array::Create();
    if (!chosen) return FrOutOfMemory;
    r.value.SetObject(chosen);  // the result owns it from here, also on failure
    DWORD count = 0;
    // A failed count leaves 0 and an empty Array.
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        IShellItem* raw = nullptr;
        if (FAILED(hr = items->GetItemAt(i, &raw))) return HResultOf(hr);
        Ref<IShellItem> item(raw);
        std::wstring path;
        if (FAILED(hr = ItemPath(item.get(), path))) return HResultOf(hr);
        if (chosen->AppendText(path.c_str(), static_cast<int32_t>(path.size())) != Status::Ok) return FrFail;
    }
    return FrOk;
}

// Splits the starting folder into root and initial folder, claims a folder slot, shows the browser
// inside a ModalWait, and turns the chosen ID list into a path.
FResult BifDirSelect(Opt<const Char*> startingFolder, Opt<int32_t> options, Opt<const Char*> prompt, StrRet ret) {
    std::wstring start;
    if (startingFolder) start = *startingFolder;
    if (start.size() > kMaxStartingFolderChars) start.resize(kMaxStartingFolderChars);
    // "Root*Initial": the tree starts at the root and selects the initial folder; without an asterisk the
    // text is the root. A blank root is the desktop.
    std::wstring root = start, initial;
    if (size_t star = start.find(L'*'); star != std::wstring::npos) {
        root = start.substr(0, star);
        initial = start.substr(star + 1);
        while (!root.empty() && (root.back() == L' ' || root.back() == L'\t')) root.pop_back();
        initial.erase(0, initial.find_first_not_of(L" \t"));  // npos: all of it
    }
    // Omitted options are 1. Bit 1 keeps the new-folder button, 2 adds an edit box, and 4 drops
    // the new dialog style, so 3 gives both with the new style.
    const int32_t bits = options ? *options : 1;
    DialogSlot slot(DialogKind::Folder);
    if (!slot.Taken()) return Raised(slot.RaiseLimit());
    TaskMem<ITEMIDLIST> rootList;
    if (!root.empty() && FAILED(SHParseDisplayName(root.c_str(), nullptr, rootList.Receive(), 0, nullptr)))
        (void)SHParseDisplayName(FullPath(root).c_str(), nullptr, rootList.Receive(), 0, nullptr);
    Char defaultPrompt[1100];
    FormatMessageText(defaultPrompt, 1100, MessageText(Msg::SelectFolderPrompt), DefaultDialogTitle());
    const Char* text = prompt && **prompt ? *prompt : defaultPrompt;
    Char displayName[MAX_PATH];
    BROWSEINFOW info{};
    info.hwndOwner = DialogOwner();
    info.pidlRoot = rootList.Get();
    info.pszDisplayName = displayName;
    info.lpszTitle = text;
    info.ulFlags = ((bits & 4) ? 0 : BIF_NEWDIALOGSTYLE) | ((bits & 1) ? 0 : BIF_NONEWFOLDERBUTTON) |
                   ((bits & 2) ? BIF_EDITBOX : 0);
    info.lpfn = SelectInitialFolder;
    info.lParam = initial.empty() ? 0 : reinterpret_cast<LPARAM>(initial.c_str());
    TaskMem<ITEMIDLIST> chosen;
    {
        // The buttons mirror the flags: the new-folder button appears only with bit 1 and without
        // bit 4. No title is given, so the note uses the title the system gave the dialog.
        ModalWait wait(0, {MessageText(Msg::DialogDirSelect), std::wstring(), L"prompt", text,
                           (bits & 1) && !(bits & 4) ? L"Make New Folder, OK, Cancel" : L"OK, Cancel",
                           std::wstring()});
        *chosen.Receive() = SHBrowseForFolderW(&info);
    }
    Char path[MAX_PATH];
    // Cancelling (a null list) and an item with no file-system path both give empty text.
    if (!chosen.Get() || !SHGetPathFromIDListW(chosen.Get(), path)) return ret.Set(L"", 0) ? FrOk : FrOutOfMemory;
    return ret.Set(path, wcslen(path)) ? FrOk : FrOutOfMemory;
}

}  // namespace brm
