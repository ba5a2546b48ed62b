// Parsing registry key names.
#include "base/RegKeyName.h"
#include <cwchar>
#include "base/SortedTable.h"

namespace brm {

namespace {

// The backslash that ends "\\computer" must stand within the first 128 characters.
constexpr size_t kMaxRemotePart = 128;
// The longest root name, "HKEY_CURRENT_CONFIG".
constexpr size_t kMaxRootName = 19;

struct RootKey {
    const Char* shortName;
    const Char* longName;
    HKEY key;
};

const RootKey kRoots[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
};

bool SameFold(const Char* a, size_t aLength, const Char* b) { return CompareFoldAZ(a, aLength, b, wcslen(b)) == 0; }

}  // namespace

bool RegKeyName::Parse(const Char* text, RemoteKey mode) {
    remote = false;
    key = nullptr;
    m_connection.Reset();
    const Char* p = text;
    const Char* computerEnd = nullptr;
    if (p[0] == L'\\' && p[1] == L'\\') {
        computerEnd = wcschr(p + 2, L'\\');
        if (!computerEnd || static_cast<size_t>(computerEnd - text) >= kMaxRemotePart) return false;
        p = computerEnd + 1;
    }
    size_t rootLength = 0;
    while (p[rootLength] && p[rootLength] != L'\\')
        if (++rootLength > kMaxRootName) return false;
    const RootKey* found = nullptr;
    for (const RootKey& r : kRoots)
        if (SameFold(p, rootLength, r.shortName) || SameFold(p, rootLength, r.longName)) {
            found = &r;
            break;
        }
    if (!found) return false;
    const Char* path = p[rootLength] ? p + rootLength + 1 : p + rootLength;
    // A path with an empty part ("a\\b", a leading or a trailing backslash) names no key for certain:
    // the system may read it as another key (the parent, or the root itself), and a deletion must never
    // reach further than the key named.
    size_t pathLength = wcslen(path);
    if (pathLength && (path[0] == L'\\' || path[pathLength - 1] == L'\\' || wcsstr(path, L"\\\\"))) return false;
    root = found->key;
    key = root;
    subkey.assign(path, pathLength);
    if (computerEnd && mode == RemoteKey::Connect) {
        std::wstring computer(text, static_cast<size_t>(computerEnd - text));
        HKEY connected = nullptr;
        if (RegConnectRegistryW(computer.c_str(), root, &connected) != ERROR_SUCCESS) return false;
        m_connection.Reset(connected);
        key = connected;
        remote = true;
    }
    return true;
}

const Char* RootKeyLongName(HKEY root) {
    for (const RootKey& r : kRoots)
        if (r.key == root) return r.longName;
    return L"";
}

}  // namespace brm
