// The file and directory functions. Patterns are matched by the system's directory enumeration; this file
// adds the traversal around it (which entries, recursion, failure counts, the message check between
// entries) and the rule that turns a destination pattern into a file name.
#include "system/FileFunctions.h"
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <cwchar>
#include <functional>
#include <string>
#include "base/SortedTable.h"
#include "exec/ExecutorLoops.h"
#include "expr/Conversions.h"
#include "lib/Timestamp.h"
#include "objects/IObject.h"
#include "runtime/KeyNames.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "base/ScriptHost.h"
#include "base/UniqueHandle.h"
#include "system/FileObject.h"
#include "system/ZipReader.h"

namespace brm {

namespace {

// The longest path the wide file functions accept, and the longest name part a pattern may have.
constexpr size_t kMaxWidePath = 32767;
// ApplyToPattern refuses a longer name part with ERROR_BUFFER_OVERFLOW before any search begins.
constexpr size_t kMaxNamePart = 259;
// The shell's file operations and the shell link object take paths of at most MAX_PATH characters.
constexpr size_t kMaxShellPath = MAX_PATH;
// Failure counts from here on are not worth reporting as a number.
constexpr uint32_t kCountLimit = 0x10000000;

// Part 5.4's generic failure: the error "Failed" without a count.
constexpr FResult FrPlainFail{static_cast<int32_t>(0xA0010000u)};

// Bit flags held together in PatternWalk::take. ParseTakeMode returns TakeFiles when neither kind
// letter is given, and an exact name (no wildcards) always takes both kinds.
enum Take : uint8_t { TakeFiles = 1, TakeDirs = 2 };

// The script-visible error code lives in the pseudo-thread. It is kept apart from the system's own
// GetLastError, which the next API call may overwrite.
void SetLastErrorValue(DWORD code) { g_thread->lastError = code; }

// Only '?' and '*' count. Callers that pass a whole path, not just its name part, also count
// wildcards that appear in the directory part.
bool HasWildcards(const Char* s) { return wcspbrk(s, L"?*") != nullptr; }

// Matches exactly "." and "..". Names such as "..a" or ".x" are ordinary entries.
bool IsDotEntry(const WIN32_FIND_DATAW& d) {
    return d.cFileName[0] == L'.' && (!d.cFileName[1] || (d.cFileName[1] == L'.' && !d.cFileName[2]));
}

bool IsSeparator(Char c) { return c == L'\\' || c == L'/'; }

// Where the name part begins: after the last separator, or after a drive's colon.
size_t NamePartStart(const std::wstring& path) {
    // Scans from the end. For example, "C:\a\b.txt" gives 5, "C:x" gives 2 (after the colon) and
    // "name" gives 0, so path.substr(0, result) keeps its trailing separator.
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return i;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// CoInitialize for the length of one call.
class ComScope {
public:
    // S_OK and S_FALSE both count as SUCCEEDED and both need a balancing CoUninitialize. A failed
    // initialization, such as a thread already in another mode, is left alone.
    ComScope() : m_hr(CoInitialize(nullptr)) {}
    ~ComScope() { if (SUCCEEDED(m_hr)) CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    // The result of CoInitialize, which decides whether the destructor uninitializes.
    HRESULT m_hr;
};

// A new reference from a COM call that hands its result out through a void**; null when the call failed.
template <class T, class Call>
Ref<T> ComResult(HRESULT& hr, Call call) {
    // The pointer the call wrote is handed to Ref<T> only when hr succeeded; otherwise whatever
    // the call left in raw is dropped and the Ref is null.
    void* raw = nullptr;
    hr = call(&raw);
    return Ref<T>(SUCCEEDED(hr) ? static_cast<T*>(raw) : nullptr);
}

// Resolves against the current directory. If resolution fails (n == 0), the input comes back
// unchanged.
std::wstring FullPath(const Char* path) {
    Char buffer[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (n == 0) return path;
    // n below MAX_PATH is the length written. Otherwise n is the size needed including the
    // terminator, for example 301 for a 300-character result.
    if (n < MAX_PATH) return std::wstring(buffer, n);
    std::wstring big(n, L'\0');
    DWORD m = GetFullPathNameW(path, n, big.data(), nullptr);
    // A second call that succeeds returns m = n - 1, which is kept. Any other result empties the
    // string, and the original text is returned instead.
    big.resize(m < n ? m : 0);
    return big.empty() ? std::wstring(path) : big;
}

// False for a missing entry as well as for a file.
bool IsDirectory(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// True for a file or a directory of any kind.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Keeps a lone "\" and a drive root such as "C:\". For example, "C:\dir\\" becomes "C:\dir", and
// "C:\\" stops at "C:\".
void StripTrailingSeparators(std::wstring& path) {
    while (path.size() > 1 && IsSeparator(path.back()) && !(path.size() == 3 && path[1] == L':')) path.pop_back();
}

// Whether two names reach the same file (any spelling: case, short names, links), by the file's identity.
bool SameFile(const std::wstring& a, const std::wstring& b) {
    // All share modes and only FILE_READ_ATTRIBUTES, so files that others hold open can still be
    // compared. Backup semantics lets directories be opened too.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    FileHandle ha(CreateFileW(a.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A name that cannot be opened, such as a destination that does not exist yet, is never the
    // same file.
    if (!ha.Valid()) return false;
    FileHandle hb(CreateFileW(b.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!hb.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(ha.Get(), &ia) || !GetFileInformationByHandle(hb.Get(), &ib)) return false;
    // The volume serial number together with the 64-bit file index identifies the file, whatever
    // name reached it.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// Writes one letter per set bit, in table order, and NUL-terminates. out needs room for up to ten
// letters plus the terminator; callers pass 16. Returns the letter count, 0 when none of the
// listed bits is set.
int AttribLetters(DWORD attributes, Char* out) {
    static const struct {
        DWORD bit;
        Char letter;
    } kLetters[] = {{FILE_ATTRIBUTE_READONLY, L'R'}, {FILE_ATTRIBUTE_ARCHIVE, L'A'},   {FILE_ATTRIBUTE_SYSTEM, L'S'},
                    {FILE_ATTRIBUTE_HIDDEN, L'H'},   {FILE_ATTRIBUTE_NORMAL, L'N'},    {FILE_ATTRIBUTE_DIRECTORY, L'D'},
                    {FILE_ATTRIBUTE_OFFLINE, L'O'},  {FILE_ATTRIBUTE_COMPRESSED, L'C'}, {FILE_ATTRIBUTE_TEMPORARY, L'T'},
                    {FILE_ATTRIBUTE_REPARSE_POINT, L'L'}};
    int n = 0;
    for (const auto& l : kLetters)
        if (attributes & l.bit) out[n++] = l.letter;
    out[n] = 0;
    return n;
}

// An optional file name: omitted means the current file-loop item; empty is invalid.
bool FileNameParam(Opt<const Char*> name, std::wstring& out) {
    // A given name is used as it stands. Omitted, it is the current file-loop item's directory
    // prefix plus its name; outside a file loop the result is false.
    if (name) {
        out = *name;
        return !out.empty();
    }
    const LoopFileItem* item = g_thread->loop.file;
    if (!item) return false;
    out.assign(item->fullDir, item->fullDirLength);
    out += item->data->cFileName;
    return true;
}

// Zero failures is success. Counts below kCountLimit are reported with their number, larger ones
// as the plain failure.
FResult FailureResult(uint32_t failures) {
    if (failures == 0) return FrOk;
    if (failures >= kCountLimit) return FrPlainFail;
    return FrFailedWith(failures);
}

// --- Pattern traversal ---

using EntryCallback = std::function<bool(const std::wstring& path, const WIN32_FIND_DATAW& data)>;

// State shared by every recursive WalkPattern call of one ApplyToPattern. callback is held by
// reference, so it must outlive the walk; ApplyToPattern's parameter does.
struct PatternWalk {
    uint8_t take;
    bool recurse;
    const EntryCallback& callback;
    // Entries that failed, whether too long or refused by the callback.
    uint32_t failures = 0;
    // Set by any entry of a wanted kind, even one that then fails. ApplyToPattern uses it to tell
    // "nothing matched" from "matches failed".
    bool matched = false;
};

// dir ends with a separator (or is empty) so that dir + entry name is a path. The first pass
// applies the pattern in dir. The second pass, with recursion, lists every subdirectory with "*",
// so "*.txt" also reaches subdirectories whose names do not match.
void WalkPattern(const std::wstring& dir, const std::wstring& name, PatternWalk& walk) {
    WIN32_FIND_DATAW data;
    {
        // Scoped so this search handle is closed before the subdirectory search opens its own.
        FindHandle find(FindFirstFileW((dir + name).c_str(), &data));
        if (find.Get() != INVALID_HANDLE_VALUE) {
            do {
                // Keeps timers, hotkeys and windows alive through a long traversal.
                LineCheck();
                if (IsDotEntry(data)) continue;
                bool isDir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                if (!(walk.take & (isDir ? TakeDirs : TakeFiles))) continue;
                // Set before the length check, so an overlong match still counts as a match that
                // failed.
                walk.matched = true;
                std::wstring path = dir + data.cFileName;
                // A path over the wide-API limit is counted as a failure and never reaches the
                // callback.
                if (path.size() > kMaxWidePath) {
                    SetLastErrorValue(ERROR_BUFFER_OVERFLOW);
                    ++walk.failures;
                    continue;
                }
                // The callback records its own error in lastError; a false result only adds to the
                // count.
                if (!walk.callback(path, data)) ++walk.failures;
            } while (FindNextFileW(find.Get(), &data));
        }
    }
    if (!walk.recurse) return;
    // Subdirectories are listed with "*" whatever the pattern, and dot entries and files are
    // skipped.
    FindHandle find(FindFirstFileW((dir + L"*").c_str(), &data));
    if (find.Get() == INVALID_HANDLE_VALUE) return;
    do {
        if (IsDotEntry(data) || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::wstring sub = dir + data.cFileName + L"\\";
        // A subdirectory whose path plus pattern would exceed kMaxWidePath is skipped silently,
        // without a failure.
        if (sub.size() + name.size() <= kMaxWidePath) WalkPattern(sub, name, walk);
    } while (FindNextFileW(find.Get(), &data));
}

// Applies callback to every entry the pattern matches. An exact name (no wildcards) takes files and
// directories alike, and one that matches nothing counts as a failure rather than as nothing to do.
FResult ApplyToPattern(const Char* pattern, uint8_t take, bool recurse, const EntryCallback& callback) {
    // An empty pattern fails at once with ERROR_INVALID_PARAMETER.
    if (!*pattern) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FileOSError(ERROR_INVALID_PARAMETER);
    }
    // Cleared first, so a walk in which nothing fails leaves lastError at 0.
    SetLastErrorValue(0);
    std::wstring whole = pattern;
    // For example, "C:\logs\*.txt" splits into dir "C:\logs\" and name "*.txt".
    size_t split = NamePartStart(whole);
    std::wstring dir = whole.substr(0, split), name = whole.substr(split);
    if (name.size() > kMaxNamePart || whole.size() > kMaxWidePath) {
        SetLastErrorValue(ERROR_BUFFER_OVERFLOW);
        return FileOSError(ERROR_BUFFER_OVERFLOW);
    }
    // An exact name ignores the mode's kinds, so an exact directory name is acted on even without
    // D.
    bool exact = !HasWildcards(name.c_str());
    if (exact) take = TakeFiles | TakeDirs;
    PatternWalk walk{take, recurse, callback};
    WalkPattern(dir, name, walk);
    // Replaces any count with a single failure. For example, "C:\" has an empty name part, so the
    // search finds nothing, yet the attributes read succeeds and ERROR_FILE_NOT_FOUND is reported.
    if (exact && !walk.matched) {
        DWORD a = GetFileAttributesW(pattern);
        SetLastErrorValue(a == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_FILE_NOT_FOUND);
        walk.failures = 1;
    }
    return FailureResult(walk.failures);
}

// Reads the mode letters. ok becomes false, and the result 0, on the first unknown character.
uint8_t ParseTakeMode(const Char* mode, bool& recurse, bool& ok) {
    uint8_t take = 0;
    recurse = false;
    ok = true;
    for (const Char* p = mode; *p; ++p) {
        // Spaces and tabs between letters are ignored.
        if (*p == L' ' || *p == L'\t') continue;
        // Folding with 0x20 makes the letters case-insensitive: F or V takes files, D or K takes
        // directories, R recurses.
        switch (*p | 0x20) {
        case L'f': case L'v': take |= TakeFiles; break;
        case L'd': case L'k': take |= TakeDirs; break;
        case L'r': recurse = true; break;
        default: ok = false; return 0;
        }
    }
    // A mode with only R (or only blanks) takes files. For example, "R" gives files recursively
    // and "DF" gives both kinds.
    return take ? take : uint8_t(TakeFiles);
}

// --- Copying and moving files ---

// The destination of one source file: a "*" in either half of the destination's name part takes the
// source's name or extension in its place.
std::wstring DestinationName(const std::wstring& dest, const Char* sourceName) {
    // Only the destination's name part is a pattern; its directory part is kept as written.
    size_t split = NamePartStart(dest);
    std::wstring pattern = dest.substr(split);
    // Without a star, every source goes to the one destination name.
    if (pattern.find(L'*') == std::wstring::npos) return dest;
    // Splits at the last dot, so "a.b.c" becomes "a.b" and "c". A pattern with no dot gets "*" as
    // its extension, so "D:\out\*" keeps each source's extension.
    const auto halves = [](const std::wstring& s, std::wstring& name, std::wstring& ext, bool starWithout) {
        size_t dot = s.rfind(L'.');
        if (dot == std::wstring::npos) {
            name = s;
            ext.clear();
            if (starWithout) ext.push_back(L'*');
        } else {
            name = s.substr(0, dot);
            ext = s.substr(dot + 1);
        }
    };
    std::wstring patName, patExt, srcName, srcExt;
    halves(pattern, patName, patExt, true);
    halves(std::wstring(sourceName), srcName, srcExt, false);
    // Only the first star takes the source's part. Later stars are dropped: "a*b*" with source "x"
    // gives "axb".
    const auto expand = [](const std::wstring& pat, const std::wstring& src) {
        size_t star = pat.find(L'*');
        if (star == std::wstring::npos) return pat;
        std::wstring out = pat.substr(0, star);
        out += src;
        for (size_t i = star + 1; i < pat.size(); ++i)
            if (pat[i] != L'*') out += pat[i];
        return out;
    };
    std::wstring name = expand(patName, srcName), ext = expand(patExt, srcExt);
    std::wstring out = dest.substr(0, split);
    out += name;
    // With an empty extension, no dot is added. For example, "*.bak" with source "readme" gives
    // "readme.bak", while "*" with source "readme" gives "readme".
    if (!ext.empty()) {
        out += L'.';
        out += ext;
    }
    return out;
}

// The system refuses to replace a read-only file; so must a process that may ignore the mark.
bool RefusesReplace(const std::wstring& to, bool overwrite) {
    // Without overwrite, nothing is checked here: the copy's fail-if-exists or the move without
    // replace refuses any existing file. ERROR_ACCESS_DENIED is set on the system error so callers
    // read it through GetLastError.
    DWORD existing = overwrite ? GetFileAttributesW(to.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (existing == INVALID_FILE_ATTRIBUTES || !(existing & FILE_ATTRIBUTE_READONLY)) return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

// The name a directory entry has on disk.
bool NameOnDisk(const std::wstring& path, std::wstring& name) {
    // A search on the exact path reports the name in the case the file system stores it.
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(path.c_str(), &data));
    if (find.Get() == INVALID_HANDLE_VALUE) return false;
    // Only the name part is kept, not the directory.
    name = data.cFileName;
    return true;
}

// Gives a file a name that differs only in case. Some file systems take the new name for the file it
// already is and leave the name alone; the rename then goes through a name of its own.
bool RenameCase(const std::wstring& from, const std::wstring& to) {
    // The plain rename comes first; most file systems apply the new case directly.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return false;
    std::wstring now;
    const Char* wanted = to.c_str() + NamePartStart(to);
    // If the stored name cannot be read back, the first rename is taken as done.
    if (!NameOnDisk(to, now) || now == wanted) return true;
    // The intermediate name is the source plus ".~brm" and the process id, for example
    // "a.TXT.~brm1234", so it cannot collide with the target.
    std::wstring step = from + L".~brm" + std::to_wstring(GetCurrentProcessId());
    if (!MoveFileExW(from.c_str(), step.c_str(), 0)) return false;
    if (MoveFileExW(step.c_str(), to.c_str(), 0)) return true;
    DWORD error = GetLastError();
    // If the second step fails, the file is moved back to its old name. The step's error, not the
    // move-back's, is restored for the caller.
    MoveFileExW(step.c_str(), from.c_str(), 0);
    SetLastError(error);
    return false;
}

// Copies one file and checks that the copy has the source's size.
bool CopyOneFile(const std::wstring& from, const std::wstring& to, bool overwrite) {
    // fail-if-exists is the inverse of overwrite, so without overwrite an existing destination
    // fails with the system's error.
    if (!CopyFileW(from.c_str(), to.c_str(), !overwrite)) return false;
    WIN32_FILE_ATTRIBUTE_DATA a, b;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &a) ||
        !GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &b))
        return false;
    // Sizes are compared in both 32-bit halves. A mismatch is reported as ERROR_WRITE_FAULT, as is
    // a copy whose sizes could not be read, which keeps that read's error.
    if (a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
}

// Copies or moves the files (never subdirectories) that source names, one by one. Each failure is
// counted, and the last one's system error is kept in lastError.
FResult CopyOrMove(const Char* source, const Char* dest, bool overwrite, bool move) {
    if (!*source) return FrParam(0);
    if (!*dest) return FrParam(1);
    SetLastErrorValue(0);
    std::wstring src = FullPath(source), dst = FullPath(dest);
    // A directory source becomes "dir\*", so its files are copied. Its name part then has a
    // wildcard, so an empty directory is not a failure.
    if (IsDirectory(src)) {
        StripTrailingSeparators(src);
        src += L"\\*";
    }
    // When dest is an existing directory, each file goes into it under its own name; otherwise
    // DestinationName builds the name.
    const bool destIsDir = IsDirectory(dst);
    if (destIsDir) StripTrailingSeparators(dst);
    size_t split = NamePartStart(src);
    std::wstring srcDir = src.substr(0, split);
    // Wildcards are looked for in the name part only, so a '?' or '*' in the directory part does
    // not count.
    const bool wildcards = HasWildcards(src.c_str() + split);
    uint32_t failures = 0;
    bool matched = false;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(src.c_str(), &data));
    // Captured at once, because the calls inside the loop overwrite the system error.
    DWORD findError = find.Get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (find.Get() != INVALID_HANDLE_VALUE) {
        do {
            LineCheck();
            // Directories matched by the pattern are skipped, without counting as matches.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            matched = true;
            std::wstring from = srcDir + data.cFileName;
            // For a destination directory, each source's name is joined after the stripped
            // directory with one separator.
            std::wstring to = destIsDir ? dst + L"\\" + data.cFileName : DestinationName(dst, data.cFileName);
            bool ok;
            // Copying onto itself counts as success without touching the file.
            if (SameFile(from, to)) {
                // Onto itself: nothing to do (the system's copy would truncate the one file), unless a
                // move changes only the case of the name, which is a rename.
                const Char* toName = to.c_str() + NamePartStart(to);
                // A case-only rename needs names that differ exactly but compare equal ignoring
                // case, for example "a.TXT" moved to "a.txt".
                bool caseOnly = move && wcscmp(toName, data.cFileName) != 0 &&
                                CompareStringOrdinal(toName, -1, data.cFileName, -1, TRUE) == CSTR_EQUAL;
                ok = !caseOnly || RenameCase(from, to);
            } else if (RefusesReplace(to, overwrite)) {
                ok = false;
            } else {
                // MOVEFILE_COPY_ALLOWED lets a move cross volumes. Replacing an existing file
                // needs overwrite.
                ok = move ? MoveFileExW(from.c_str(), to.c_str(),
                                        MOVEFILE_COPY_ALLOWED | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0))
                          : CopyOneFile(from, to, overwrite);
            }
            if (!ok) {
                // Copies the system error into lastError, so the last failing file's error is the
                // one left.
                SetLastErrorValue(GetLastError());
                ++failures;
            }
        } while (FindNextFileW(find.Get(), &data));
    }
    // A single exact name that found no file counts as one failure with the search's error. A
    // wildcard that matches nothing is success.
    if (!matched && !wildcards) {
        SetLastErrorValue(findError ? findError : ERROR_FILE_NOT_FOUND);
        failures = 1;
    }
    return FailureResult(failures);
}

// --- Directories ---

}  // namespace

// Takes path by value and strips its trailing separators. An existing directory is success; an
// existing file fails with ERROR_ALREADY_EXISTS. Missing parents are made first, for example
// "C:\a\b\c" with only "C:\a" present makes "b", then "c".
bool CreateDirectoryTree(std::wstring path) {
    StripTrailingSeparators(path);
    DWORD a = GetFileAttributesW(path.c_str());
    // The attributes read decides between done, blocked by a file, and missing.
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    // Recursion stops at a drive root ("C:" or "C:\"), at "\", and at a name with no directory
    // part.
    size_t split = NamePartStart(path);
    if (split > 0) {
        std::wstring parent = path.substr(0, split);
        StripTrailingSeparators(parent);
        bool isDrive = parent.size() <= 3 && parent.size() >= 2 && parent[1] == L':';
        if (!isDrive && !parent.empty() && parent != L"\\" && !CreateDirectoryTree(parent)) return false;
    }
    // A directory that appears between the check and the create is accepted.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    SetLastError(0);
    return true;
}

namespace {

// pFrom and pTo lists of the shell's file operation: each name NUL-terminated, the list by one more NUL.
std::wstring ShellList(const std::wstring& path) {
    // One name gets an explicit NUL here.
    std::wstring list = path;
    list.push_back(L'\0');
    return list;  // c_str() adds the second NUL
}

// Runs one shell file operation with the given flags. It succeeds only when the shell returns 0
// and reports no aborted operation. fromList and toList stay alive for the whole call.
bool ShellOperation(UINT func, const std::wstring& from, const std::wstring* to, FILEOP_FLAGS flags) {
    // A longer path overruns the shell's own buffers (a crash of the process, not an error).
    if (from.size() >= kMaxShellPath || (to && to->size() >= kMaxShellPath)) {
        // Only this path sets the system error here; a shell failure leaves it as the shell left
        // it.
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return false;
    }
    // The "to" list stays empty and unused when to is null, as for a delete.
    std::wstring fromList = ShellList(from), toList = to ? ShellList(*to) : std::wstring();
    SHFILEOPSTRUCTW op = {};
    op.wFunc = func;
    op.pFrom = fromList.c_str();
    op.pTo = to ? toList.c_str() : nullptr;
    op.fFlags = flags;
    int result = SHFileOperationW(&op);
    return result == 0 && !op.fAnyOperationsAborted;
}

// Silent, no confirmations (also for making directories) and no error dialogs.
constexpr FILEOP_FLAGS kQuietFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;  // 0x614

// True when the listing has nothing but dot entries. A directory that cannot be listed also counts
// as empty.
bool DirectoryIsEmpty(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &data));
    if (find.Get() == INVALID_HANDLE_VALUE) return true;
    do
        if (!IsDotEntry(data)) return false;
    while (FindNextFileW(find.Get(), &data));
    return true;
}

// Compares the last n characters with CompareFoldAZ, for example to test for ".zip".
bool EndsWithFold(const std::wstring& s, const Char* suffix) {
    size_t n = wcslen(suffix);
    return s.size() >= n && CompareFoldAZ(s.c_str() + s.size() - n, n, suffix, n) == 0;
}

// A directory copy's destination: made when missing; when it exists, it must be a directory and the
// overwrite mode 1 or 2.
bool PrepareDestination(const std::wstring& dst, int overwrite) {
    // An existing file always fails. An existing directory is accepted only with overwrite 1 or 2,
    // and a missing one is made with its parents.
    DWORD a = GetFileAttributesW(dst.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (overwrite != 1 && overwrite != 2)) {
            SetLastErrorValue(ERROR_ALREADY_EXISTS);
            return false;
        }
    } else if (!CreateDirectoryTree(dst)) {
        SetLastErrorValue(GetLastError());
        return false;
    }
    return true;
}

// Copies the tree under src into dst (which exists) file by file, so that every failure is known: the
// shell's copy reports success for files it could not replace. Returns the number of entries that failed,
// the last one's system error in lastError.
uint32_t CopyTree(const std::wstring& src, const std::wstring& dst, bool overwrite, DWORD& lastError) {
    // Returns the count of entries that failed below src; lastError ends with the last failure's
    // nonzero code.
    uint32_t failures = 0;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW((src + L"\\*").c_str(), &data));
    // A listing that finds nothing is an empty directory, not a failure.
    if (find.Get() == INVALID_HANDLE_VALUE) {
        // lastError is read while the system error still holds the search's code.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
        lastError = GetLastError();
        return 1;
    }
    do {
        LineCheck();
        if (IsDotEntry(data)) continue;
        std::wstring from = src + L"\\" + data.cFileName, to = dst + L"\\" + data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A subdirectory that cannot be made counts as one failure, and its contents are not
            // tried.
            if (CreateDirectoryTree(to)) {
                failures += CopyTree(from, to, overwrite, lastError);
                continue;
            }
        } else if (!RefusesReplace(to, overwrite) && CopyOneFile(from, to, overwrite)) {
            continue;
        }
        // A failure with no system error is recorded as ERROR_WRITE_FAULT, so lastError is never
        // left at 0 for a counted failure.
        lastError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        ++failures;
    } while (FindNextFileW(find.Get(), &data));
    return failures;
}

// Copies the contents of the directory or .zip archive source into dest, which is created when missing.
FResult CopyDirectory(std::wstring src, std::wstring dst, int overwrite, bool multiDest) {
    // Both are local copies, so stripping does not touch the caller's strings.
    StripTrailingSeparators(src);
    StripTrailingSeparators(dst);
    // Whatever is wrong with the source is found before the destination is made.
    ZipReader archive;
    // Anything that is not a directory must be an existing ".zip" file; otherwise the error is the
    // attributes read's or ERROR_DIRECTORY.
    const bool fromArchive = !IsDirectory(src);
    if (fromArchive) {
        // The shell would report success for a source that is not there and copy nothing.
        DWORD a = GetFileAttributesW(src.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || !EndsWithFold(src, L".zip")) {
            SetLastErrorValue(a == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
            return FrPlainFail;
        }
        // The archive is opened, and its error returned, before the destination is made or
        // touched.
        if (DWORD error = archive.Open(src)) {
            SetLastErrorValue(error);
            return FrPlainFail;
        }
    }
    // A destination that exists as a file, or as a directory without overwrite 1 or 2, fails here.
    if (!PrepareDestination(dst, overwrite)) return FrPlainFail;
    if (fromArchive) {
        DWORD error = 0;
        // A zero result from ExtractArchive is success; any other leaves its code in error. The
        // callback passed in runs LineCheck.
        if (!ExtractArchive(archive, dst, error, [] { LineCheck(); })) return FrOk;
        SetLastErrorValue(error);
        return FrPlainFail;
    }
    // Nothing to copy, so the shell is not called.
    if (DirectoryIsEmpty(src)) return FrOk;
    // multiDest is set by the caller; BifDirCopy sets it for overwrite 2.
    FILEOP_FLAGS flags = kQuietFlags | (multiDest ? FOF_MULTIDESTFILES : 0);
    // "src\*.*" copies the contents of src into dst, not src as a subdirectory of it.
    return ShellOperation(FO_COPY, src + L"\\*.*", &dst, flags) ? FrOk : FrPlainFail;
}

// Deletes a whole directory tree through the shell. A file path is refused.
bool DeleteTree(std::wstring path) {
    StripTrailingSeparators(path);
    if (!IsDirectory(path)) return false;
    // The shell's success is checked against the disk: the tree must be gone afterwards.
    return ShellOperation(FO_DELETE, path, nullptr, kQuietFlags) && !Exists(path);
}

// --- Times ---

bool ParseWhichTime(Opt<const Char*> which, Char& letter) {
    // Omitted or empty means the modification time.
    letter = L'M';
    if (!which || !**which) return true;
    // More than one character is invalid, so "mc" is rejected.
    if ((*which)[1]) return false;
    // Clearing 0x20 upper-cases the letter, so "c" becomes 'C'.
    Char c = Char((*which)[0] & ~0x20);
    if (c != L'M' && c != L'C' && c != L'A') return false;
    letter = c;
    return true;
}

// --- FileInstall from the program's resources ---

}  // namespace

// Writes the named resource of module to dest. Returns 0 or a system error code.
DWORD WriteResourceFile(HMODULE module, const Char* source, const std::wstring& dest, bool overwrite) {
    std::wstring name = source;
    if (name.size() > kMaxWidePath) return ERROR_BUFFER_OVERFLOW;
    // The name is upper-cased before the lookup.
    CharUpperBuffW(name.data(), DWORD(name.size()));
    // The resource is found before the destination is touched: a missing one must leave it as it was.
    HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10));
    // Each step runs only if the one before it produced a value; any gap ends as a null bytes
    // pointer.
    HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return GetLastError() ? GetLastError() : ERROR_RESOURCE_NAME_NOT_FOUND;
    DWORD size = SizeofResource(module, info);
    // An existing file being replaced is written beside it first, so that a failed write loses nothing.
    std::wstring target = dest;
    // Without overwrite, or when dest is missing, the file is made directly with CREATE_NEW, which
    // fails on an existing dest and leaves it alone.
    bool viaTemp = overwrite && Exists(dest);
    if (viaTemp) {
        std::wstring dir = dest.substr(0, NamePartStart(dest));
        Char temp[MAX_PATH];
        // The temporary file sits in the destination's own directory, or "." for a bare name.
        // GetTempFileNameW creates it, which is why it is reopened with CREATE_ALWAYS.
        if (!GetTempFileNameW(dir.empty() ? L"." : dir.c_str(), L"brm", 0, temp)) return GetLastError();
        target = temp;
    }
    // Exclusive access while the bytes are written.
    FileHandle h(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, viaTemp ? CREATE_ALWAYS : CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        DWORD error = GetLastError();
        // Only the temporary file is removed; when there is none, nothing was created.
        if (viaTemp) DeleteFileW(target.c_str());
        return error;
    }
    DWORD written = 0;
    // A short write counts as failure even when WriteFile reports success.
    bool ok = WriteFile(h.Get(), bytes, size, &written, nullptr) && written == size;
    DWORD error = ok ? 0 : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    // Closes the handle before the move or delete, which need the file closed.
    h.Reset();
    // Replaces dest with the finished temporary file in one move.
    if (ok && viaTemp && !MoveFileExW(target.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = false;
        error = GetLastError();
    }
    // Deletes whatever was written, the temporary file or the new dest.
    if (!ok) {
        // A partial file is worse than none: it would pass for the real thing.
        DeleteFileW(target.c_str());
        return error ? error : ERROR_WRITE_FAULT;
    }
    return 0;
}

namespace {

// Sets ret from a NUL-terminated string; false when ret.Set fails.
bool SetText(StrRet& ret, const Char* text) { return ret.Set(text, wcslen(text)); }

}  // namespace

// Deletes one file, or each file a wildcard pattern matches.
FResult BifFileDelete(const Char* pattern) {
    if (!*pattern) return FrParam(0);
    // Wildcards anywhere in the pattern go through ApplyToPattern, for files only and without
    // recursion, with each failure counted.
    if (HasWildcards(pattern)) {
        SetLastErrorValue(0);
        return ApplyToPattern(pattern, TakeFiles, false, [](const std::wstring& path, const WIN32_FIND_DATAW&) {
            if (DeleteFileW(path.c_str())) return true;
            SetLastErrorValue(GetLastError());
            return false;
        });
    }
    // An exact name is deleted directly, so the error is DeleteFileW's own.
    if (!DeleteFileW(pattern)) return FileOSError(GetLastError());
    SetLastErrorValue(0);
    return FrOk;
}

FResult BifFileCopy(const Char* source, const Char* dest, Opt<bool> overwrite) {
    // An omitted overwrite is false.
    return CopyOrMove(source, dest, overwrite && *overwrite, false);
}

FResult BifFileMove(const Char* source, const Char* dest, Opt<bool> overwrite) {
    return CopyOrMove(source, dest, overwrite && *overwrite, true);
}

// Reports the attribute letters of a file, or of the current file-loop item when file is omitted.
FResult BifFileGetAttrib(Opt<const Char*> file, StrRet ret) {
    std::wstring name;
    if (!FileNameParam(file, name)) return FrParam(0);
    DWORD a = GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FileOSError(GetLastError());
    SetLastErrorValue(0);
    Char letters[16];
    int n = AttribLetters(a, letters);
    // An entry with none of the listed bits gives an empty string here, unlike FileExist's "X".
    return ret.Set(letters, size_t(n)) ? FrOk : FrOutOfMemory;
}

// Builds an AND mask and an XOR toggle from the attribute text, then applies (old & mask) ^ toggle
// to each matching entry.
FResult BifFileSetAttrib(const Char* attributes, Opt<const Char*> pattern, Opt<const Char*> mode) {
    bool recurse = false, ok = true;
    uint8_t take = TakeFiles;
    if (mode) {
        take = ParseTakeMode(*mode, recurse, ok);
        if (!ok) return FrParam(2);
    }
    // The mask keeps all old bits until a letter clears its own or a bare letter clears them all.
    DWORD mask = 0xFFFFFFFF, toggle = 0;
    Char op = 0;
    for (const Char* p = attributes; *p; ++p) {
        Char c = *p;
        // An operator stays in force for the letters after it, so "+RH" sets both and "-R+H"
        // clears R and sets H.
        if (c == L'+' || c == L'-' || c == L'^') {
            op = c;
            continue;
        }
        DWORD bit;
        // D, C and L are not accepted, since these bits cannot be set this way.
        switch (c | 0x20) {
        case L'r': bit = FILE_ATTRIBUTE_READONLY; break;
        case L'a': bit = FILE_ATTRIBUTE_ARCHIVE; break;
        case L's': bit = FILE_ATTRIBUTE_SYSTEM; break;
        case L'h': bit = FILE_ATTRIBUTE_HIDDEN; break;
        case L'n': bit = FILE_ATTRIBUTE_NORMAL; break;
        case L'o': bit = FILE_ATTRIBUTE_OFFLINE; break;
        case L't': bit = FILE_ATTRIBUTE_TEMPORARY; break;
        default: return FrParam(0);
        }
        // '+' makes the bit 1, '-' makes it 0, and '^' flips the old value.
        switch (op) {
        case L'+': mask &= ~bit; toggle |= bit; break;
        case L'-': mask &= ~bit; toggle &= ~bit; break;
        case L'^': toggle ^= bit; break;
        // Letters before any operator replace the whole set. "RH" gives mask 0 and toggle R|H, so
        // the result is exactly R|H.
        default: mask = 0; toggle |= bit; break;
        }
    }
    std::wstring name;
    if (!FileNameParam(pattern, name)) return FrParam(1);
    // mask and toggle are copied into the callback, and data gives each entry's current
    // attributes.
    return ApplyToPattern(name.c_str(), take, recurse, [mask, toggle](const std::wstring& path,
                                                                       const WIN32_FIND_DATAW& data) {
        // Only these bits can be set; the directory bit and the like stay as the system keeps them.
        const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        // Bits outside the settable set are dropped from the new value. NOT_CONTENT_INDEXED has no
        // letter but is kept from the old value.
        DWORD value = ((data.dwFileAttributes & mask) ^ toggle) & settable;
        // NORMAL is valid only alone, so any other bit removes it.
        if (value & ~FILE_ATTRIBUTE_NORMAL) value &= ~FILE_ATTRIBUTE_NORMAL;
        // Clearing every bit, for example "-R" on a file with only READONLY, gives NORMAL.
        if (!value) value = FILE_ATTRIBUTE_NORMAL;
        if (SetFileAttributesW(path.c_str(), value)) return true;
        SetLastErrorValue(GetLastError());
        return false;
    });
}

// Reports one of a file's times in local time as fourteen digits: year, month, day, hour, minute,
// second.
FResult BifFileGetTime(Opt<const Char*> file, Opt<const Char*> which, StrRet ret) {
    std::wstring name;
    if (!FileNameParam(file, name)) return FrParam(0);
    Char letter;
    if (!ParseWhichTime(which, letter)) return FrParam(1);
    WIN32_FIND_DATAW data;
    // The search fills data. The temporary FindHandle closes at the end of this statement, after
    // data is read. A wildcard name reports its first match.
    if (!FindHandle(FindFirstFileW(name.c_str(), &data)).Valid()) return FileOSError(GetLastError());
    SetLastErrorValue(0);
    // 'C' is creation, 'A' is last access, and anything else is the last write.
    const FILETIME& utc = letter == L'C' ? data.ftCreationTime : letter == L'A' ? data.ftLastAccessTime
                                                                               : data.ftLastWriteTime;
    FILETIME local;
    SYSTEMTIME st;
    // The stored UTC time is turned into local time before being split into fields.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return FileOSError(GetLastError());
    Char text[32];
    Char* end = text;
    const WORD parts[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    // A four-digit year, then two digits each. No terminator is needed, since the length is
    // passed.
    for (int i = 0; i < 6; ++i) end = PutPaddedDecimal(end, parts[i], i ? 2 : 4);
    return ret.Set(text, size_t(end - text)) ? FrOk : FrOutOfMemory;
}

// Sets one time on each entry the pattern matches. Errors are checked in this order: time, which,
// mode, then the name.
FResult BifFileSetTime(Opt<const Char*> time, Opt<const Char*> pattern, Opt<const Char*> which,
                       Opt<const Char*> mode) {
    FILETIME utc;
    // A given time is validated and read as local time, then turned into UTC.
    if (time && **time) {
        SYSTEMTIME st;
        FILETIME local;
        if (!ParseTimestamp(*time, st, ValidateTime::Yes) || !SystemTimeToFileTime(&st, &local) ||
            !LocalFileTimeToFileTime(&local, &utc))
            return FrParam(0);
    } else {
        // An omitted or empty time means now.
        GetSystemTimeAsFileTime(&utc);
    }
    Char letter;
    if (!ParseWhichTime(which, letter)) return FrParam(2);
    bool recurse = false, ok = true;
    uint8_t take = TakeFiles;
    if (mode) {
        take = ParseTakeMode(*mode, recurse, ok);
        if (!ok) return FrParam(3);
    }
    std::wstring name;
    if (!FileNameParam(pattern, name)) return FrParam(1);
    // Write-attributes access with backup semantics opens directories too, and all share modes
    // leave other users undisturbed.
    return ApplyToPattern(name.c_str(), take, recurse, [utc, letter](const std::wstring& path,
                                                                      const WIN32_FIND_DATAW&) {
        FileHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A null pointer leaves that time as it is, so only the chosen time changes.
        if (h.Valid() && SetFileTime(h.Get(), letter == L'C' ? &utc : nullptr, letter == L'A' ? &utc : nullptr,
                                     letter == L'M' ? &utc : nullptr))
            return true;
        SetLastErrorValue(GetLastError());
        return false;
    });
}

// Reports a file's size, with an optional unit B, K or M.
FResult BifFileGetSize(Opt<const Char*> file, Opt<const Char*> unit, ValueRet ret) {
    std::wstring name;
    if (!FileNameParam(file, name)) return FrParam(0);
    int shift = 0;
    // A single letter, case-folded. Anything longer or different is an invalid parameter.
    if (unit && **unit) {
        Char u = Char((*unit)[0] & ~0x20);
        if ((*unit)[1] || (u != L'B' && u != L'K' && u != L'M')) return FrParam(1);
        // The shift truncates: 1500 bytes is 1 in K, and 0 in M.
        shift = u == L'K' ? 10 : u == L'M' ? 20 : 0;
    }
    LARGE_INTEGER size;
    bool found = false;
    {
        // Attribute access only and all share modes, so most open files can still be sized.
        FileHandle h(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        // Scoped so the handle closes before the fallback search.
        found = h.Valid() && GetFileSizeEx(h.Get(), &size);
    }
    // When the file cannot be opened, the size comes from its directory entry instead.
    if (!found) {
        WIN32_FIND_DATAW data;
        if (!FindHandle(FindFirstFileW(name.c_str(), &data)).Valid()) return FileOSError(GetLastError());
        // Joins the two 32-bit halves of the entry's size.
        size.QuadPart = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
    SetLastErrorValue(0);
    // Shifted as unsigned, then stored as a signed integer.
    ret.result->value.SetInteger(int64_t(uint64_t(size.QuadPart) >> shift));
    return FrOk;
}

// Reports a file's fixed version as four numbers joined by dots.
FResult BifFileGetVersion(Opt<const Char*> file, StrRet ret) {
    std::wstring name;
    if (!FileNameParam(file, name)) return FrParam(0);
    SetLastErrorValue(0);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
    if (!size) return FileOSError(GetLastError());
    // size is in bytes, so this many Char elements hold it, rounded up.
    std::wstring block(size / sizeof(Char) + 1, L'\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    // The root block "\" yields the fixed version structure. A failure that set no system error
    // reports ERROR_RESOURCE_TYPE_NOT_FOUND.
    if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info)
        return FileOSError(GetLastError() ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND);
    Char text[64];
    size_t n = FormatMessageText(text, 64, L"%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
                                 unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                                 unsigned(LOWORD(info->dwFileVersionLS)));
    return ret.Set(text, n) ? FrOk : FrOutOfMemory;
}

namespace {

// Reports the attribute letters of the first entry the pattern finds, or nothing when there is
// none.
FResult Existence(const Char* pattern, bool dirsOnly, StrRet ret) {
    // A "\\?\" prefix is skipped only for the wildcard test, so its '?' is not taken for a
    // wildcard.
    const Char* check = wcsncmp(pattern, L"\\\\?\\", 4) == 0 ? pattern + 4 : pattern;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    // With wildcards, the first non-dot entry of the wanted kind decides.
    if (HasWildcards(check)) {
        WIN32_FIND_DATAW data;
        FindHandle find(FindFirstFileW(pattern, &data));
        if (find.Get() != INVALID_HANDLE_VALUE) {
            do {
                if (IsDotEntry(data)) continue;
                if (dirsOnly && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
                // Only the first such entry's attributes are reported.
                attributes = data.dwFileAttributes;
                break;
            } while (FindNextFileW(find.Get(), &data));
        }
    } else if (*pattern) {
        // An exact name is read directly; an empty one is never found.
        attributes = GetFileAttributesW(pattern);
        if (dirsOnly && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            attributes = INVALID_FILE_ATTRIBUTES;
    }
    // Not found returns success with ret left unset.
    if (attributes == INVALID_FILE_ATTRIBUTES) return FrOk;
    Char letters[16];
    int n = AttribLetters(attributes, letters);
    // An entry with none of the listed bits gives "X", so a found entry always yields text.
    if (!n) return SetText(ret, L"X") ? FrOk : FrOutOfMemory;
    return ret.Set(letters, size_t(n)) ? FrOk : FrOutOfMemory;
}

}  // namespace

// Files and directories alike.
FResult BifFileExist(const Char* pattern, StrRet ret) { return Existence(pattern, false, ret); }
// Only directories count.
FResult BifDirExist(const Char* pattern, StrRet ret) { return Existence(pattern, true, ret); }

// Creates a directory with any missing parents.
FResult BifDirCreate(const Char* path) {
    std::wstring full = FullPath(path);
    // Empty input is ERROR_INVALID_PARAMETER; an overlong full path is ERROR_BUFFER_OVERFLOW.
    if (!*path || full.size() > kMaxWidePath) {
        DWORD code = *path ? ERROR_BUFFER_OVERFLOW : ERROR_INVALID_PARAMETER;
        SetLastErrorValue(code);
        return FileOSError(code);
    }
    bool ok = CreateDirectoryTree(full);
    // Read at once: CreateDirectoryTree sets it to 0 on success, or leaves the failing call's
    // code.
    DWORD error = GetLastError();
    SetLastErrorValue(ok ? 0 : error);
    return ok ? FrOk : FileOSError(error);
}

// Deletes a directory, with or without its contents.
FResult BifDirDelete(const Char* path, Opt<bool> recurse) {
    if (!*path) return FrParam(0);
    // Without recursion, RemoveDirectoryW takes only an empty directory.
    if (!(recurse && *recurse)) {
        if (RemoveDirectoryW(path)) return FrOk;
        SetLastErrorValue(GetLastError());
        return FrPlainFail;
    }
    // The recursive delete works on the full path through the shell.
    std::wstring full = FullPath(path);
    if (!DeleteTree(full)) {
        SetLastErrorValue(GetLastError());
        return FrPlainFail;
    }
    return FrOk;
}

// Copies a directory's contents (or a .zip archive's) into dest.
FResult BifDirCopy(const Char* source, const Char* dest, Opt<int32_t> overwrite) {
    if (!*source) return FrParam(0);
    if (!*dest) return FrParam(1);
    SetLastErrorValue(0);
    // Overwrite 0 refuses an existing destination; 1 and 2 accept it, and 2 also adds
    // FOF_MULTIDESTFILES.
    int o = overwrite ? *overwrite : 0;
    return CopyDirectory(FullPath(source), FullPath(dest), o, o == 2);
}

// Moves or renames a directory.
FResult BifDirMove(const Char* source, const Char* dest, Opt<const Char*> modeText) {
    if (!*source) return FrParam(0);
    if (!*dest) return FrParam(1);
    Char mode = L'0';
    if (modeText && **modeText) {
        Char c = (*modeText)[0];
        // The mode is one character: 0, 1, 2, or R in either case.
        if ((*modeText)[1] || (c != L'0' && c != L'1' && c != L'2' && (c | 0x20) != L'r')) return FrParam(2);
        mode = (c | 0x20) == L'r' ? L'R' : c;
    }
    SetLastErrorValue(0);
    // R is a plain MoveFileW on the names as given, without full paths or checks.
    if (mode == L'R') {
        if (!MoveFileW(source, dest)) return FileOSError(GetLastError());
        return FrOk;
    }
    std::wstring src = FullPath(source), dst = FullPath(dest);
    StripTrailingSeparators(src);
    StripTrailingSeparators(dst);
    // The source must be an existing directory: ERROR_DIRECTORY for a file, ERROR_PATH_NOT_FOUND
    // for nothing.
    if (!IsDirectory(src)) {
        SetLastErrorValue(Exists(src) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return FrPlainFail;
    }
    // Decided by comparing drive letters without case. A source without a drive letter never
    // counts as another drive and goes to the shell's move.
    const bool otherDrive = src.size() >= 2 && src[1] == L':' &&
                            (dst.size() < 2 || (src[0] | 0x20) != (dst[0] | 0x20));
    if (otherDrive) {
        // Mode 0 refuses an existing destination; 1 and 2 both replace files.
        const int overwrite = mode == L'0' ? 0 : 1;
        if (!PrepareDestination(dst, overwrite)) return FrPlainFail;
        // The source goes only once every file of it is known to be there, whole, at the destination;
        // after any failure all of it stays.
        DWORD error = 0;
        // A nonzero failure count leaves the source untouched, with the last error in lastError.
        if (CopyTree(src, dst, overwrite, error)) {
            SetLastErrorValue(error);
            return FrPlainFail;
        }
        // The tree is deleted only after a copy with no failures.
        return DeleteTree(src) ? FrOk : FrPlainFail;
    }
    // On the same drive, an existing destination must be a directory, and mode 1 or 2 must be
    // given.
    const bool destExists = Exists(dst);
    // A file in the way, or mode 0, fails with ERROR_ALREADY_EXISTS.
    if (destExists && (!IsDirectory(dst) || mode == L'0')) {
        SetLastErrorValue(ERROR_ALREADY_EXISTS);
        return FrPlainFail;
    }
    // Only mode 2 with an existing destination adds FOF_MULTIDESTFILES; mode 1 moves without it.
    FILEOP_FLAGS flags = kQuietFlags | (destExists && mode == L'2' ? FOF_MULTIDESTFILES : 0);
    // A source still present after the move counts as failure, even when the shell reported
    // success.
    if (!ShellOperation(FO_MOVE, src, &dst, flags) || Exists(src)) {
        SetLastErrorValue(GetLastError());
        return FrPlainFail;
    }
    return FrOk;
}

// Puts a file where dest names, either from the program's own resources or from a file on disk.
FResult BifFileInstall(const Char* source, const Char* dest, Opt<bool> overwrite) {
    if (!*source) return FrParam(0);
    if (!*dest) return FrParam(1);
    SetLastErrorValue(0);
    const bool replace = overwrite && *overwrite;
    std::wstring to = FullPath(dest);
    // For a script held as a resource, source names a resource of the running module (nullptr)
    // rather than a file.
    if (g_script.sourceKind == SourceKind::Resource) {
        DWORD error = WriteResourceFile(nullptr, source, to, replace);
        SetLastErrorValue(error);
        return error ? FrPlainFail : FrOk;
    }
    std::wstring from = source;
    // Absolute means a drive colon in second place or a leading double separator; anything else is
    // taken relative to the script's directory.
    bool relative = !(from.size() >= 2 && (from[1] == L':' || (IsSeparator(from[0]) && IsSeparator(from[1]))));
    if (relative) from = g_script.scriptDir + L"\\" + from;
    from = FullPath(from.c_str());
    // A file onto itself is already in place, so nothing is copied.
    if (SameFile(from, to) && !IsDirectory(from)) return FrOk;
    // Without replace, an existing destination fails with the system's error.
    if (!CopyFileW(from.c_str(), to.c_str(), !replace)) {
        SetLastErrorValue(GetLastError());
        return FrPlainFail;
    }
    return FrOk;
}

// Sends a file or pattern to the recycle bin.
FResult BifFileRecycle(const Char* pattern) {
    if (!*pattern) return FrParam(0);
    std::wstring full = FullPath(pattern);
    StripTrailingSeparators(full);
    // A longer path is refused here; ShellOperation also rejects paths of kMaxShellPath characters
    // or more.
    if (full.size() > kMaxShellPath) {
        SetLastErrorValue(ERROR_BUFFER_OVERFLOW);
        return FrPlainFail;
    }
    // The shell reports success for a name that matches nothing.
    size_t split = NamePartStart(full);
    // An exact name must exist. A pattern is passed to the shell as it is.
    if (!HasWildcards(full.c_str() + split) && !Exists(full)) {
        SetLastErrorValue(GetLastError());
        return FrPlainFail;
    }
    // FOF_ALLOWUNDO sends the items to the recycle bin instead of deleting them outright.
    // FOF_WANTNUKEWARNING asks before any item would be deleted for good.
    if (!ShellOperation(FO_DELETE, full, nullptr, FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_WANTNUKEWARNING))
        return FrPlainFail;
    return FrOk;
}

// Empties one drive's recycle bin, or every bin when drive is omitted or empty.
FResult BifFileRecycleEmpty(Opt<const Char*> drive) {
    // A null root means every drive, and no confirmation, progress or sound.
    HRESULT hr = SHEmptyRecycleBinW(nullptr, drive && **drive ? *drive : nullptr,
                                    SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    // E_UNEXPECTED counts as success too; other failures come back as the HRESULT itself.
    if (SUCCEEDED(hr) || hr == E_UNEXPECTED) return FrOk;
    return FResult{int32_t(hr)};
}

// Reads a shortcut file's fields into the output parameters.
FResult BifFileGetShortcut(const Char* link, Out<StrRet> target, Out<StrRet> workingDir, Out<StrRet> args,
                           Out<StrRet> description, Out<StrRet> iconFile, Out<ValueRet> iconNumber,
                           Out<int32_t> runState) {
    // Declared before the Ref objects, so they are released before CoUninitialize runs.
    ComScope com;
    HRESULT hr;
    Ref<IShellLinkW> shell = ComResult<IShellLinkW>(hr, [](void** out) {
        return CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, out);
    });
    if (FAILED(hr)) return FResult{int32_t(hr)};
    Ref<IPersistFile> file =
        ComResult<IPersistFile>(hr, [&](void** out) { return shell->QueryInterface(IID_IPersistFile, out); });
    if (FAILED(hr)) return FResult{int32_t(hr)};
    std::wstring full = FullPath(link);
    hr = file->Load(full.c_str(), 0);
    if (FAILED(hr)) return FResult{int32_t(hr)};
    Char text[MAX_PATH + 1] = {};
    // Each output is set only when its getter succeeds; the others are left as they were.
    if (SUCCEEDED(shell->GetPath(text, MAX_PATH, nullptr, SLGP_UNCPRIORITY))) SetText(*target.ptr, text);
    // The buffer is cleared between getters.
    text[0] = 0;
    if (SUCCEEDED(shell->GetWorkingDirectory(text, MAX_PATH))) SetText(*workingDir.ptr, text);
    text[0] = 0;
    if (SUCCEEDED(shell->GetArguments(text, MAX_PATH))) SetText(*args.ptr, text);
    text[0] = 0;
    if (SUCCEEDED(shell->GetDescription(text, MAX_PATH))) SetText(*description.ptr, text);
    text[0] = 0;
    int icon = 0;
    if (SUCCEEDED(shell->GetIconLocation(text, MAX_PATH, &icon))) {
        SetText(*iconFile.ptr, text);
        // A number is stored only when an icon file is named. A nonnegative index becomes 1-based
        // (0 gives 1), and a negative one is kept as it is.
        if (text[0]) iconNumber.ptr->result->value.SetInteger(icon >= 0 ? icon + 1 : icon);
    }
    int show = 0;
    // The show command is passed on as the shell reports it.
    if (SUCCEEDED(shell->GetShowCmd(&show))) *runState.ptr = show;
    return FrOk;
}

// Creates or overwrites a shortcut file pointing at target.
FResult BifFileCreateShortcut(const Char* target, const Char* link, Opt<const Char*> workingDir,
                              Opt<const Char*> args, Opt<const Char*> description, Opt<const Char*> iconFile,
                              Opt<const Char*> shortcutKey, Opt<int32_t> iconNumber, Opt<int32_t> runState) {
    // Declared first, so the Ref objects release before CoUninitialize.
    ComScope com;
    HRESULT hr;
    Ref<IShellLinkW> shell = ComResult<IShellLinkW>(hr, [](void** out) {
        return CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, out);
    });
    if (FAILED(hr)) return FResult{int32_t(hr)};
    // Only a failed SetPath stops the call; the other setters' results are not checked.
    hr = shell->SetPath(target);
    if (FAILED(hr)) return FResult{int32_t(hr)};
    // A given but empty value is still set, replacing the default.
    if (workingDir) shell->SetWorkingDirectory(*workingDir);
    if (args) shell->SetArguments(*args);
    if (description) shell->SetDescription(*description);
    // An icon number is used only together with an icon file.
    if (iconFile && **iconFile) {
        int index = iconNumber ? *iconNumber : 0;
        // A positive 1-based number becomes the shell's 0-based index; zero and negatives pass
        // unchanged.
        shell->SetIconLocation(*iconFile, index > 0 ? index - 1 : index);
    }
    if (shortcutKey && **shortcutKey) {
        // The key name is resolved with the current keyboard layout. An unknown name (0) sets no
        // hotkey.
        if (UINT vk = KeyVirtualKey(*shortcutKey, GetKeyboardLayout(0))) shell->SetHotkey(WORD(vk | 0x600));
    }
    // The run state is passed to the shell unchecked.
    if (runState) shell->SetShowCmd(*runState);
    Ref<IPersistFile> file =
        ComResult<IPersistFile>(hr, [&](void** out) { return shell->QueryInterface(IID_IPersistFile, out); });
    if (FAILED(hr)) return FResult{int32_t(hr)};
    std::wstring full = FullPath(link);
    // Paths of kMaxShellPath characters or more are refused before Save.
    if (full.size() >= kMaxShellPath) return FrWin32(ERROR_BUFFER_OVERFLOW);
    // TRUE makes the saved file the object's current file.
    hr = file->Save(full.c_str(), TRUE);
    return FAILED(hr) ? FResult{int32_t(hr)} : FrOk;
}

}  // namespace brm
