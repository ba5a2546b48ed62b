// True letter case of a path, component by component, through FindFirstFileW.
#include "base/TruePath.h"
#include "base/UniqueHandle.h"

namespace brm {

std::wstring TruePathCase(const std::wstring& path) {
    std::wstring result;
    size_t pos;  // where the components that FindFirstFileW resolves begin
    // A drive root such as "c:\" is kept as its three characters with the letter upper-cased, and
    // the components to look up start right after it.
    if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') {
        result = path.substr(0, 3);
        result[0] = towupper(result[0]);
        pos = 3;
    } else if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        // \\server\share\ stay as written.
        size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos) return path;
        size_t share = path.find(L'\\', server + 1);
        if (share == std::wstring::npos) return path;
        // Server and share keep their written case. For "\\srv\sh\a" the result starts as
        // "\\srv\sh\" and pos is 8.
        result = path.substr(0, share + 1);
        pos = share + 1;
    } else {
        // Relative paths, and "c:" without a backslash, come back unchanged.
        return path;
    }
    while (pos < path.size()) {
        size_t end = path.find(L'\\', pos);
        if (end == std::wstring::npos) end = path.size();
        std::wstring component = path.substr(pos, end - pos);
        // Empty components (doubled or trailing backslashes), dot components and wildcards give
        // the search no single name to report, so the path is returned as written.
        if (component.empty() || component == L"." || component == L".." ||
            component.find_first_of(L"*?") != std::wstring::npos)
            return path;
        std::wstring probe = result + component;
        WIN32_FIND_DATAW data;
        // The search reports the stored name in cFileName. The find handle is closed at the end of
        // this statement.
        if (!FindHandle(FindFirstFileW(probe.c_str(), &data)).Valid()) return path;
        result += data.cFileName;
        if (end < path.size()) result += L'\\';
        // A result of kMaxPathChars or more is refused, and the input is returned instead.
        if (result.size() >= kMaxPathChars) return path;
        pos = end + 1;
    }
    return result;
}

}  // namespace brm
