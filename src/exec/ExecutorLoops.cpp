// The file loop (Loop Files), the registry loop (Loop Reg) and the read-line loop (Loop Read), and the
// variables that read their items.
#include "exec/ExecutorLoops.h"
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include "exec/Executor.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "objects/BuiltInFunctions.h"
#include "runtime/PseudoThread.h"
#include "base/ScriptHost.h"
#include "base/Encoding.h"
#include "base/RegKeyName.h"
#include "base/TextStream.h"
#include "base/UniqueHandle.h"

namespace brm {

namespace {

constexpr size_t kMaxNamePattern = 260;     // a longer name part matches nothing
constexpr size_t kMaxLoopPath = 32767;      // the longest path the system's wide functions accept
constexpr uint32_t kMaxReadLine = 65535;    // a longer line arrives in pieces

enum LoopFileMode : uint8_t { ModeFiles = 1, ModeDirs = 2, ModeRecurse = 4 };

// A missing argument leaves out empty. The text is copied out of result's scratch buffer, so the
// caller's next evaluation into another CallResult cannot disturb it.
Status EvaluateArgText(ScriptLine& line, int index, CallResult& result, std::wstring& out) {
    out.clear();
    if (index >= line.argCount) return Status::Ok;
    BRM_TRY(EvaluateExpr(line, line.args[index], result));
    // A statement that reads its argument as text has no text for an object.
    if (result.value.symbol == SymObject) return RaiseTypeError(L"String", result.value);
    int32_t length = 0;
    const Char* text = TokenToString(result.value, result.buffer, &length);
    // A negative length marks NUL-terminated text, which is measured here.
    if (length < 0) length = static_cast<int32_t>(wcslen(text));
    out.assign(text, static_cast<size_t>(length));
    return Status::Ok;
}

// Builds the LoopFileMode bits from the mode text, case-insensitively. F or V sets ModeFiles, D or
// K sets ModeDirs and R sets ModeRecurse. Spaces and tabs are skipped, and any other character
// raises a ValueError carrying the whole text. For example, "DR" gives 6 and "R" gives 5.
Status ParseMode(const std::wstring& text, uint8_t& mode) {
    mode = 0;
    for (Char c : text) {
        switch (c) {
        case L'f': case L'F': case L'v': case L'V': mode |= ModeFiles; break;
        case L'd': case L'D': case L'k': case L'K': mode |= ModeDirs; break;
        case L'r': case L'R': mode |= ModeRecurse; break;
        case L' ': case L'\t': break;
        default: return RaiseMsg(ClassId::ValueError, Msg::Param2Invalid, text.c_str());
        }
    }
    // With neither files nor directories asked for, files are the default, so "" gives 1 and "R"
    // gives ModeFiles|ModeRecurse.
    if (!(mode & (ModeFiles | ModeDirs))) mode |= ModeFiles;
    return Status::Ok;
}

// State shared by every level of one file walk. status receives the body's outcome, and ran
// records whether the body ran at least once; both are handed to FinishLoop afterwards.
struct FileWalk {
    ScriptLine* line;
    ScriptLine* until;
    CallResult* ret;
    ScriptLine** jump;
    Status status = Status::Ok;
    bool ran = false;
    uint8_t mode = 0;
    std::wstring namePattern;
};

// Matches exactly "." and ".."; a name such as "..a" is a real entry.
inline bool IsDotEntry(const WIN32_FIND_DATAW& d) {
    return d.cFileName[0] == L'.' && (!d.cFileName[1] || (d.cFileName[1] == L'.' && !d.cFileName[2]));
}

// Visits one directory: its matching entries, then (recursing) every subdirectory. False stops the walk.
bool WalkDirectory(FileWalk& walk, const std::wstring& dir, const std::wstring& fullDir, const std::wstring& shortDir) {
    WIN32_FIND_DATAW data;
    // The item points at data and at this level's three directory strings, so it is valid only
    // while this call runs. Nested calls replace g_thread->loop.file, which is why the item is
    // installed again before every run of the body.
    LoopFileItem item{&data, dir.c_str(), dir.size(), fullDir.c_str(), fullDir.size(), shortDir.c_str(), shortDir.size()};
    {
        // The braces close this handle before the subdirectory pass opens its own, so each level
        // holds at most one find handle at a time.
        FindHandle find(FindFirstFileW((fullDir + walk.namePattern).c_str(), &data));
        if (find.Valid()) {
            do {
                if (IsDotEntry(data)) continue;
                bool isDir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                if (!(walk.mode & (isDir ? ModeDirs : ModeFiles))) continue;
                // An entry whose full path would pass kMaxLoopPath is skipped rather than given to
                // the body.
                if (fullDir.size() + wcslen(data.cFileName) > kMaxLoopPath) continue;
                g_thread->loop.file = &item;
                walk.ran = true;
                // A false result from the body (a break, return or error) is passed straight up,
                // so every enclosing level stops as well.
                if (!RunLoopBody(walk.line, walk.until, walk.ret, &walk.status, walk.jump)) return false;
            } while (FindNextFileW(find.Get(), &data));
        }
    }
    if (!(walk.mode & ModeRecurse)) return true;
    // Subdirectories are listed with "*" rather than the name pattern, so "*.txt" still descends
    // into a directory named "docs".
    FindHandle find(FindFirstFileW((fullDir + L"*").c_str(), &data));
    if (!find.Valid()) return true;
    do {
        if (IsDotEntry(data) || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::wstring name = data.cFileName;
        // Without an 8.3 alternate name, the long name stands in the short path.
        const Char* shortName = data.cAlternateFileName[0] ? data.cAlternateFileName : data.cFileName;
        // The three paths grow in step: dir as the script wrote it, the full path and the short
        // path, each ending in a backslash.
        if (!WalkDirectory(walk, dir + name + L"\\", fullDir + name + L"\\", shortDir + shortName + L"\\"))
            return false;
    } while (FindNextFileW(find.Get(), &data));
    return true;
}

// The item is reused for every value and key visited; RunRegItem refills it before each run of the
// body.
struct RegWalk {
    ScriptLine* line;
    ScriptLine* until;
    CallResult* ret;
    ScriptLine** jump;
    Status status = Status::Ok;
    bool ran = false;
    uint8_t mode = 0;
    LoopRegItem item{};
};

// path and name are copied into the item's fixed arrays, terminator included. WalkRegKey only
// calls this after checking that path.size() < kRegLoopNameChars, and names come from enumeration
// calls bounded by that same size.
bool RunRegItem(RegWalk& walk, const std::wstring& path, const Char* name, int32_t type, const FILETIME& modified) {
    wmemcpy(walk.item.subkey, path.c_str(), path.size() + 1);
    wcscpy(walk.item.name, name);
    walk.item.type = type;
    walk.item.modified = modified;
    g_thread->loop.reg = &walk.item;
    walk.ran = true;
    return RunLoopBody(walk.line, walk.until, walk.ret, &walk.status, walk.jump);
}

// Visits one key: its values, then its subkeys, each from the last to the first so that the body may
// delete the item it is given. False stops the walk; *opened tells whether the key could be opened.
bool WalkRegKey(RegWalk& walk, const std::wstring& path, bool* opened) {
    RegKey key;
    // The key is opened in the thread's registry view. A failure does not stop the walk, so an
    // unreadable subkey is quietly skipped; only ExecLoopReg turns a failure on the starting key
    // into an error.
    if (RegOpenKeyExW(walk.item.key, path.c_str(), 0, static_cast<REGSAM>(g_thread->settings.regView) | KEY_READ, key.Receive()) != ERROR_SUCCESS) {
        if (opened) *opened = false;
        return true;
    }
    if (opened) *opened = true;
    // A path the item cannot hold whole would name another key; such a key is not visited.
    if (path.size() >= kRegLoopNameChars) return true;
    DWORD subkeys = 0, values = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return true;
    Char name[kRegLoopNameChars];
    if (walk.mode & ModeFiles) {
        // Values carry no modification time, so they are reported with a zero FILETIME.
        const FILETIME none{};
        for (DWORD i = values; i-- > 0;) {
            // length is reset on every pass because RegEnumValueW overwrites it with the length of
            // the name it returned.
            DWORD length = kRegLoopNameChars, type = 0;
            // An index that fails (for example, a name too long for the buffer) is skipped, not
            // treated as the end.
            if (RegEnumValueW(key.Get(), i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) continue;
            if (!RunRegItem(walk, path, name, static_cast<int32_t>(type), none)) return false;
        }
    }
    // In a values-only mode the subkeys are not even enumerated.
    if (!(walk.mode & (ModeDirs | ModeRecurse))) return true;
    for (DWORD i = subkeys; i-- > 0;) {
        DWORD length = kRegLoopNameChars;
        FILETIME modified{};
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, &modified) != ERROR_SUCCESS) continue;
        // At the root the path is empty, so the child is just its name with no leading backslash.
        std::wstring child = path.empty() ? std::wstring(name) : path + L"\\" + name;
        // A key is handed to the body with its parent's path as subkey before the walk descends
        // into it.
        if ((walk.mode & ModeDirs) && !RunRegItem(walk, path, name, kRegTypeKey, modified)) return false;
        // Passing nullptr for opened means a subkey that cannot be opened is skipped silently.
        if ((walk.mode & ModeRecurse) && !WalkRegKey(walk, child, nullptr)) return false;
    }
    return true;
}

// Converts a UTC file time to local time and writes it as 14 digits: a 4-digit year, then month,
// day, hour, minute and second with 2 digits each. If either conversion fails, the result is empty
// text.
Status SetFileTime(CallResult& result, const FILETIME& utc) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return result.SetText(L"", 0);
    // The message formatter has no field widths: the digits are padded here.
    Char text[16], *end = PutPaddedDecimal(text, st.wYear, 4);
    for (unsigned part : {st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond}) end = PutPaddedDecimal(end, part, 2);
    return result.SetText(text, static_cast<size_t>(end - text));
}

// Only the end of name is examined, with an A-Z case fold. Whatever precedes "File" in the
// variable's name is ignored, and n > m rules out a name that is only the suffix.
bool NameIs(const Char* name, const Char* suffix) {
    size_t n = wcslen(name), m = wcslen(suffix);
    // The suffix must follow "File", so that "Path" does not also match "FullPath".
    return n > m && CompareFoldAZ(name + n - m, m, suffix, m) == 0 && (name[n - m - 1] | 0x20) == L'e';
}

}  // namespace

Status ExecLoopFiles(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    Char s1[kScratchChars], s2[kScratchChars];
    CallResult r1(s1), r2(s2);
    std::wstring pattern, modeText;
    BRM_TRY(EvaluateArgText(*line, 0, r1, pattern));
    BRM_TRY(EvaluateArgText(*line, 1, r2, modeText));
    FileWalk walk;
    walk.line = line;
    walk.until = UntilOf(line);
    walk.ret = ret;
    walk.jump = jump;
    BRM_TRY(ParseMode(modeText, walk.mode));

    // Split at the last separator (or after a drive) into the directory and the name pattern.
    size_t split = pattern.find_last_of(L"\\/");
    // With no separator, a drive prefix still splits: "C:foo*" gives dir "C:" and name pattern
    // "foo*". "C:\a\*.txt" splits at the last backslash into "C:\a\" and "*.txt", and "*.txt"
    // alone leaves dir empty.
    if (split == std::wstring::npos && pattern.size() >= 2 && pattern[1] == L':') split = 1;
    std::wstring dir;
    if (split != std::wstring::npos)
        dir = pattern.substr(0, split + 1);
    walk.namePattern = split == std::wstring::npos ? pattern : pattern.substr(split + 1);

    // The enclosing loop's state is saved and restored after the walk, so an outer loop's index
    // and item come back after a nested loop ends.
    LoopState saved = g_thread->loop;
    g_thread->loop.index = 1;
    // An empty or over-long name pattern matches nothing: no walk happens, ran stays false and the
    // loop counts as not run.
    if (walk.namePattern.size() <= kMaxNamePattern && !walk.namePattern.empty()) {
        Char full[MAX_PATH * 4];
        DWORD n = GetFullPathNameW(dir.empty() ? L"." : dir.c_str(), sizeof(full) / sizeof(full[0]), full, nullptr);
        std::wstring fullDir(full, n < sizeof(full) / sizeof(full[0]) ? n : 0);
        // A trailing backslash lets entry names be appended directly to the directory.
        if (!fullDir.empty() && fullDir.back() != L'\\') fullDir += L'\\';
        Char shortBuf[MAX_PATH * 4];
        DWORD s = GetShortPathNameW(fullDir.c_str(), shortBuf, sizeof(shortBuf) / sizeof(shortBuf[0]));
        // If the short form fails or does not fit, the full path stands in for it.
        std::wstring shortDir = s && s < sizeof(shortBuf) / sizeof(shortBuf[0]) ? std::wstring(shortBuf, s) : fullDir;
        // The walk's return value is not needed here: a stop is already recorded in walk.status
        // and walk.ran.
        if (!fullDir.empty()) WalkDirectory(walk, dir, fullDir, shortDir);
    }
    g_thread->loop = saved;
    return FinishLoop(line, walk.until, walk.ran, walk.status, ret, jump, next);
}

Status ExecLoopReg(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    Char s1[kScratchChars], s2[kScratchChars];
    CallResult r1(s1), r2(s2);
    std::wstring keyText, modeText;
    BRM_TRY(EvaluateArgText(*line, 0, r1, keyText));
    BRM_TRY(EvaluateArgText(*line, 1, r2, modeText));
    RegWalk walk;
    walk.line = line;
    walk.until = UntilOf(line);
    walk.ret = ret;
    walk.jump = jump;
    // The root is checked before the mode, and before any remote computer is asked.
    RegKeyName key;
    if (!key.Parse(keyText.c_str(), RemoteKey::Ignore))
        return RaiseFormatted(ClassId::ValueError, keyText.c_str(), Msg::ParamInvalid, 1);
    BRM_TRY(ParseMode(modeText, walk.mode));
    // The second parse uses RemoteKey::Connect; key.key is the handle the walk opens its paths
    // from.
    if (!key.Parse(keyText.c_str(), RemoteKey::Connect))
        return RaiseFormatted(ClassId::ValueError, keyText.c_str(), Msg::ParamInvalid, 1);
    walk.item.root = key.root;
    walk.item.key = key.key;

    LoopState saved = g_thread->loop;
    g_thread->loop.index = 1;
    bool opened = false;
    // opened becomes false only when the starting key itself cannot be opened; subkeys are never
    // asked.
    WalkRegKey(walk, key.subkey, &opened);
    // The outer loop state is restored before the error is raised, so the thread's loop state is
    // the same on both exits.
    g_thread->loop = saved;
    if (!opened) return RaiseFormatted(ClassId::ValueError, keyText.c_str(), Msg::ParamInvalid, 1);
    return FinishLoop(line, walk.until, walk.ran, walk.status, ret, jump, next);
}

Status ExecLoopRead(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    Char s1[kScratchChars], s2[kScratchChars];
    CallResult r1(s1), r2(s2);
    std::wstring input, output;
    BRM_TRY(EvaluateArgText(*line, 0, r1, input));
    BRM_TRY(EvaluateArgText(*line, 1, r2, output));
    ScriptLine* until = UntilOf(line);

    TextFile file;
    // Read in the thread's file encoding, as FileRead and FileOpen do; a byte-order mark still wins.
    if (!file.Open(input.c_str(), TextStream::Read | TextStream::EolCrLf | TextStream::ShareRead | TextStream::ShareWrite,
                   EncodingCodePage(g_thread->settings.fileEncoding))) {
        // The error code is read at once, before any other call can replace it.
        DWORD code = GetLastError();
        ScriptLine* after = line->relatedLine;
        // An Else attached to this loop (with no Until) turns a missing file or path into the Else
        // branch with ran false. Any other failure, or a loop without an Else, raises an OSError
        // for the code.
        bool hasElse = !until && after && after->action == LineAction::Else && after->attribute == line;
        if (!(hasElse && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)))
            return RaiseOSErrorCode(code, input.c_str());
        return FinishLoop(line, until, false, Status::Ok, ret, jump, next);
    }
    // One extra character leaves room for the terminator even when a piece fills all kMaxReadLine
    // characters.
    std::unique_ptr<Char[]> buffer(new (std::nothrow) Char[kMaxReadLine + 1]);
    if (!buffer) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);

    TextFile outFile;
    // output stays null unless code reaching the item through CurrentReadLoop gives it an output
    // file; this function then flushes and deletes it below.
    LoopReadItem item{L"", 0, output.c_str(), nullptr};
    LoopState saved = g_thread->loop;
    g_thread->loop.index = 1;
    g_thread->loop.read = &item;
    Status st = Status::Ok;
    bool ran = false;
    for (;;) {
        // A zero count ends the loop at end of file.
        uint32_t n = file.ReadText(buffer.get(), kMaxReadLine, true);
        if (!n) break;
        // The trailing newline is dropped, so "abc\n" (n = 4) is given as "abc" (n = 3). A piece
        // cut off at kMaxReadLine has no newline and keeps all its characters.
        if (buffer[n - 1] == L'\n') --n;
        buffer[n] = 0;
        item.line = buffer.get();
        item.length = static_cast<int32_t>(n);
        ran = true;
        if (!RunLoopBody(line, until, ret, &st, jump)) break;
    }
    g_thread->loop = saved;
    if (item.output) {
        // The output file was written as its buffer filled; what is left goes now, and a failure to
        // write it is reported like any other failed write (unless an error is already on its way).
        bool flushed = item.output->Flush();
        // The code is read before delete, which could change it.
        DWORD code = GetLastError();
        delete item.output;
        // When the body already failed, its pending error is kept rather than replaced by the
        // flush failure.
        if (!flushed && st != Status::Fail) {
            // A failed write that left no code is still reported, as ERROR_WRITE_FAULT.
            g_thread->lastError = code ? code : ERROR_WRITE_FAULT;
            return RaiseOSErrorCode(g_thread->lastError);
        }
    }
    return FinishLoop(line, until, ran, st, ret, jump, next);
}

LoopReadItem* CurrentReadLoop() { return g_thread->loop.read; }

Status GetLoopReadLine(CallResult& result, const Char*) {
    const LoopReadItem* item = g_thread->loop.read;
    // Outside any read loop, the line is empty text.
    return item ? result.SetText(item->line, static_cast<size_t>(item->length)) : result.SetText(L"", 0);
}

Status GetLoopFileVar(CallResult& result, const Char* name) {
    const LoopFileItem* item = g_thread->loop.file;
    // Outside a file loop, every file variable is empty text.
    if (!item) return result.SetText(L"", 0);
    const WIN32_FIND_DATAW& d = *item->data;
    const Char* fileName = d.cFileName;
    // The two 32-bit halves make the full 64-bit size.
    uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    // Longest suffixes first: "ShortName" and "ShortPath" before "Name" and "Path".
    if (NameIs(name, L"ShortName"))
        return result.SetText(d.cAlternateFileName[0] ? std::wstring(d.cAlternateFileName) : std::wstring(fileName));
    if (NameIs(name, L"ShortPath"))
        return result.SetText(std::wstring(item->shortDir) +
                                   (d.cAlternateFileName[0] ? d.cAlternateFileName : fileName));
    if (NameIs(name, L"FullPath")) return result.SetText(std::wstring(item->fullDir) + fileName);
    if (NameIs(name, L"Name")) return result.SetText(fileName, wcslen(fileName));
    if (NameIs(name, L"Path")) return result.SetText(std::wstring(item->dir) + fileName);
    if (NameIs(name, L"Dir")) {
        size_t n = item->dirLength;
        // A trailing separator is removed unless it follows a drive colon: "a\b\" gives "a\b",
        // while "C:\" and an empty dir stay as they are.
        if (n && (item->dir[n - 1] == L'\\' || item->dir[n - 1] == L'/') && !(n >= 2 && item->dir[n - 2] == L':')) --n;
        return result.SetText(item->dir, n);
    }
    if (NameIs(name, L"Ext")) {
        // The extension follows the last dot: "archive.tar.gz" gives "gz", ".profile" gives
        // "profile", and a name without a dot gives empty text.
        const Char* dot = wcsrchr(fileName, L'.');
        return dot ? result.SetText(dot + 1, wcslen(dot + 1)) : result.SetText(L"", 0);
    }
    if (NameIs(name, L"Attrib")) {
        static const struct { DWORD bit; Char letter; } kLetters[] = {
            {FILE_ATTRIBUTE_READONLY, L'R'}, {FILE_ATTRIBUTE_ARCHIVE, L'A'}, {FILE_ATTRIBUTE_SYSTEM, L'S'},
            {FILE_ATTRIBUTE_HIDDEN, L'H'}, {FILE_ATTRIBUTE_NORMAL, L'N'}, {FILE_ATTRIBUTE_DIRECTORY, L'D'},
            {FILE_ATTRIBUTE_OFFLINE, L'O'}, {FILE_ATTRIBUTE_COMPRESSED, L'C'}, {FILE_ATTRIBUTE_TEMPORARY, L'T'},
            {FILE_ATTRIBUTE_REPARSE_POINT, L'L'}};
        // Ten letters at most fit easily in 16; they follow the table's order, not the bits'
        // order.
        Char letters[16];
        size_t n = 0;
        for (const auto& l : kLetters)
            if (d.dwFileAttributes & l.bit) letters[n++] = l.letter;
        return result.SetText(letters, n);
    }
    // The shifts truncate: 1536 bytes gives SizeKB 1 and SizeMB 0.
    if (NameIs(name, L"SizeKB")) return result.value.SetInteger(static_cast<int64_t>(size >> 10)), Status::Ok;
    if (NameIs(name, L"SizeMB")) return result.value.SetInteger(static_cast<int64_t>(size >> 20)), Status::Ok;
    if (NameIs(name, L"Size")) return result.value.SetInteger(static_cast<int64_t>(size)), Status::Ok;
    if (NameIs(name, L"TimeModified")) return SetFileTime(result, d.ftLastWriteTime);
    if (NameIs(name, L"TimeCreated")) return SetFileTime(result, d.ftCreationTime);
    if (NameIs(name, L"TimeAccessed")) return SetFileTime(result, d.ftLastAccessTime);
    // A suffix matching none of the above gives empty text.
    return result.SetText(L"", 0);
}

}  // namespace brm
