// The registry functions over the system's registry calls: key names, the conversion of registry data to
// script values and back (binary data as hexadecimal text, multi-strings as lines), and the defaults a
// function takes from the registry loop it runs in.
#include "lib/Registry.h"
#include <cstdlib>
#include <cwchar>
#include <vector>
#include "base/SortedTable.h"
#include "base/UniqueHandle.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/BuiltInFunctions.h"
#include "objects/IObject.h"
#include "runtime/PseudoThread.h"

namespace brm {

namespace {

// A key name is at most 255 characters, and the subtree deletion reads names into a buffer of that size.
constexpr DWORD kMaxKeyNameChars = 256;

// a is compared by its given length and b up to its terminator, folding case, so "reg_sz" matches
// "REG_SZ".
bool SameFold(const Char* a, size_t aLength, const Char* b) { return CompareFoldAZ(a, aLength, b, wcslen(b)) == 0; }


// The built-in function's identity selects the operation; only OpWrite shifts KeyName to the third
// argument.
enum RegOp : int { OpRead = 0, OpWrite = 1, OpCreateKey = 2, OpDelete = 3, OpDeleteKey = 4 };

// result.func is taken to be a BuiltInFunc, whose definition carries the identity.
int Identity(const CallResult& result) { return static_cast<const BuiltInFunc*>(result.func)->def->identity; }

// An index past count, a missing argument or an unset variable counts as not given.
bool Given(ValueToken** params, int count, int i) {
    if (i >= count) return false;
    const ValueToken& t = *params[i];
    return t.symbol != SymMissing && !(t.symbol == SymVariable && t.var->IsUnset());
}

// The call's result becomes the argument as it was given: text is copied, an object gains a reference.
Status ReturnArgument(CallResult& result, const ValueToken& arg) {
    // Works on a copy so a variable's content can become a plain value without changing the
    // argument; object variables turn into an object token, pure numbers into a number token, and
    // other text is copied through result.buffer.
    ValueToken v = arg;
    if (v.symbol == SymVariable) {
        if (v.var->IsObject()) {
            v.SetObject(v.var->Object());
        } else if (!v.var->IsPureNumber()) {
            int32_t length = 0;
            const Char* text = TokenToString(arg, result.buffer, &length);
            // A negative length is measured with wcslen before the text is copied.
            if (length < 0) length = static_cast<int32_t>(wcslen(text));
            return result.SetText(text, static_cast<size_t>(length));
        } else {
            arg.var->ToToken(v);
        }
    }
    switch (v.symbol) {
    case SymObject:
        // The result takes its own reference, so the value outlives the argument.
        v.object->AddRef();  // owned: by the result
        result.value.SetObject(v.object);
        return Status::Ok;
    case SymInteger:
    case SymFloat:
        result.value = v;
        return Status::Ok;
    default: {
        int32_t length = 0;
        const Char* text = TokenToString(v, result.buffer, &length);
        if (length < 0) length = static_cast<int32_t>(wcslen(text));
        return result.SetText(text, static_cast<size_t>(length));
    }
    }
}

// Only these five names are accepted as RegWrite's ValueType, compared case-insensitively in
// BifRegistry.
const struct {
    const Char* name;
    DWORD type;
} kWritableTypes[] = {{L"REG_SZ", REG_SZ}, {L"REG_EXPAND_SZ", REG_EXPAND_SZ}, {L"REG_MULTI_SZ", REG_MULTI_SZ},
                      {L"REG_DWORD", REG_DWORD}, {L"REG_BINARY", REG_BINARY}};

// The type number indexes the table, so REG_SZ (1) gives "REG_SZ" and kRegTypeKey gives "KEY"; 0,
// negatives and numbers past the table give empty text.
const Char* TypeName(int32_t type) {
    static const Char* const kNames[] = {
        L"", L"REG_SZ", L"REG_EXPAND_SZ", L"REG_BINARY", L"REG_DWORD", L"REG_DWORD_BIG_ENDIAN", L"REG_LINK",
        L"REG_MULTI_SZ", L"REG_RESOURCE_LIST", L"REG_FULL_RESOURCE_DESCRIPTOR", L"REG_RESOURCE_REQUIREMENTS_LIST",
        L"REG_QWORD"};
    if (type == kRegTypeKey) return L"KEY";
    return type > 0 && type < static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[type] : L"";
}

// Returns 0 to 15 for a hexadecimal digit of either case and -1 otherwise, which PrepareData
// treats as invalid data.
int HexDigit(Char c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Reads a value's data whatever its size; the size may change between the calls, so it is asked again
// until the data fits.
LSTATUS QueryData(HKEY key, const Char* valueName, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    // The first call asks only for the size; the loop then reads into a buffer of that size.
    LSTATUS rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
    for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
        // Room for a terminator the data may lack.
        data.resize(size + 2 * sizeof(Char));
        DWORD got = size;
        rc = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &got);
        if (rc == ERROR_SUCCESS) {
            // Shrinks to the bytes actually returned, dropping the extra room.
            data.resize(got);
            return rc;
        }
        // Any error other than more data, or more than nine reads, ends the loop with that code.
        if (rc != ERROR_MORE_DATA || attempt > 8) break;
        // A size reported by the system is used as given; otherwise the buffer doubles plus 64,
        // e.g. 100 becomes 264.
        size = got > size ? got : size * 2 + 64;
    }
    return rc;
}

Status ReadTextValue(CallResult& result, DWORD type, const std::vector<BYTE>& data) {
    // An odd trailing byte is dropped by the division.
    size_t length = data.size() / sizeof(Char);
    if (!length) return result.SetText(L"", 0);
    std::vector<Char> text(length + 2);
    memcpy(text.data(), data.data(), length * sizeof(Char));
    // The stored terminator, when present, is kept out of the text.
    if (!text[length - 1]) --length;  // the data's own terminator
    if (type == REG_MULTI_SZ) {
        // A multi-string is made to end in one terminator and each terminator becomes a newline:
        // a,0,b,0,0 loses its last 0 and gives "a\nb\n". The two spare slots of the vector leave
        // room for the added terminator and the final one.
        if (!length || text[length - 1]) text[length++] = 0;
        for (size_t i = 0; i < length; ++i)
            if (!text[i]) text[i] = L'\n';
    }
    text[length] = 0;
    // wcslen stops at the first embedded terminator left in REG_SZ or REG_EXPAND_SZ data.
    return result.SetText(text.data(), wcslen(text.data()));
}

Status ReadValue(CallResult& result, HKEY root, const Char* path, const Char* valueName, LSTATUS& rc) {
    RegKey key;
    rc = RegOpenKeyExW(root, path, 0, RegistryView() | KEY_READ, key.Receive());
    // A missing key or value returns Ok with rc set; BifRegistry chooses between the default and
    // raising.
    if (rc != ERROR_SUCCESS) return Status::Ok;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    rc = QueryData(key.Get(), valueName, type, data);
    if (rc != ERROR_SUCCESS) return Status::Ok;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
        return ReadTextValue(result, type, data);
    case REG_BINARY: {
        static const Char kDigits[] = L"0123456789ABCDEF";
        std::vector<Char> text(data.size() * 2 + 1);
        for (size_t i = 0; i < data.size(); ++i) {
            // Two uppercase digits per byte: bytes 0x1F, 0xA0 give "1FA0".
            text[2 * i] = kDigits[data[i] >> 4];
            text[2 * i + 1] = kDigits[data[i] & 15];
        }
        return result.SetText(text.data(), data.size() * 2);
    }
    case REG_DWORD: {
        DWORD value = 0;
        // Data shorter than a DWORD is copied only as far as it goes; the rest stays zero.
        memcpy(&value, data.data(), data.size() < sizeof(value) ? data.size() : sizeof(value));
        result.value.SetInteger(static_cast<int64_t>(value));
        return Status::Ok;
    }
    default:
        // Any other type is reported through rc, so the caller raises it as a system error.
        rc = ERROR_UNSUPPORTED_TYPE;
        return Status::Ok;
    }
}

// The bytes RegWrite stores, worked out before anything is created so that bad data leaves the registry
// as it was. Ok with rc set when the data is not valid for its type.
Status PrepareData(const ValueToken& value, DWORD type, std::vector<BYTE>& data, LSTATUS& rc) {
    rc = ERROR_SUCCESS;
    if (type == REG_DWORD) {
        ValueToken n;
        if (!TokenToNumber(value, n)) return RaiseParamTypeError(0, L"Number", value);
        int64_t i = n.symbol == SymInteger ? n.valueInt64 : FloatToInt64(n.valueDouble);
        // Only the low 32 bits are kept: -1 becomes 0xFFFFFFFF and 4294967297 becomes 1.
        DWORD low = static_cast<DWORD>(static_cast<uint64_t>(i));
        data.resize(sizeof(low));
        memcpy(data.data(), &low, sizeof(low));
        return Status::Ok;
    }
    // Objects are refused for every text type.
    if (TokenKind(value) == SymObject) return RaiseParamTypeError(0, L"String", value);
    Char scratch[kScratchChars];
    int32_t length32 = 0;
    const Char* text = TokenToString(value, scratch, &length32);
    size_t length = length32 < 0 ? wcslen(text) : static_cast<size_t>(length32);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        data.resize((length + 1) * sizeof(Char));
        memcpy(data.data(), text, length * sizeof(Char));
        // The byte count above includes one terminator, written as two zero bytes here.
        data[length * sizeof(Char)] = data[length * sizeof(Char) + 1] = 0;
        return Status::Ok;
    case REG_MULTI_SZ: {
        // One trailing newline ends the last string instead of starting an empty one: "a\nb\n"
        // gives a,0,b,0,0.
        if (length && text[length - 1] == L'\n') --length;
        // Empty text stores data of size 0.
        if (!length) return Status::Ok;  // no strings: empty data
        std::vector<Char> list(text, text + length);
        for (Char& c : list)
            if (c == L'\n') c = 0;
        list.push_back(0);
        list.push_back(0);
        data.resize(list.size() * sizeof(Char));
        memcpy(data.data(), list.data(), data.size());
        return Status::Ok;
    }
    case REG_BINARY:
        // Each byte needs two digits, so an odd count such as "1FA" is refused; "1fa0" gives 0x1F,
        // 0xA0.
        if (length % 2) {
            rc = ERROR_INVALID_PARAMETER;
            return Status::Ok;
        }
        data.resize(length / 2);
        for (size_t i = 0; i < length; i += 2) {
            int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            // A bad digit sets rc, which keeps BifRegistry from creating the key or writing.
            if (high < 0 || low < 0) {
                rc = ERROR_INVALID_PARAMETER;
                return Status::Ok;
            }
            data[i / 2] = static_cast<BYTE>(high << 4 | low);
        }
        return Status::Ok;
    default:
        // A type taken from a loop item that is not written (REG_QWORD and the like).
        rc = ERROR_INVALID_PARAMETER;
        return Status::Ok;
    }
}

// Empties a key: its subkeys go one by one, depth first, always the first remaining one; the first
// failure ends the deletion.
LSTATUS DeleteSubtree(HKEY key) {
    for (;;) {
        Char name[kMaxKeyNameChars];
        DWORD length = kMaxKeyNameChars;
        // Always index 0: each deletion shifts the rest down, so the next subkey is again the
        // first.
        LSTATUS rc = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        {
            // The child handle closes at the end of this block, before the key is deleted by name.
            RegKey child;
            rc = RegOpenKeyExW(key, name, 0, RegistryView() | KEY_READ, child.Receive());
            if (rc != ERROR_SUCCESS) return rc;
            rc = DeleteSubtree(child.Get());
            if (rc != ERROR_SUCCESS) return rc;
        }
        rc = RegDeleteKeyW(key, name);
        if (rc != ERROR_SUCCESS) return rc;
    }
}

// The key a registry function works on, from its KeyName argument or the loop it runs in.
struct Target {
    // parsed holds the result of parsing KeyName; key and path are taken from it or from the loop
    // item.
    RegKeyName parsed;
    HKEY key = nullptr;
    std::wstring path;
    std::wstring valueName;
    // Tells an explicitly given (possibly empty) value name from none; the delete check reads it.
    bool hasValueName = false;
};

Status RaiseKeyNameError(ValueToken** params, int count, int index) {
    // When the argument was given the error names it; otherwise the error carries its 1-based
    // number.
    if (index < count && params[index]->symbol != SymMissing) return RaiseParamError(index, *params[index]);
    return RaiseFormatted(ClassId::ValueError, nullptr, Msg::ParamInvalid, index + 1);
}

}  // namespace

// The view flags from the thread's settings are ORed into each access mask; 0 means the default
// view, which selects RegDeleteKeyW below.
REGSAM RegistryView() { return static_cast<REGSAM>(g_thread->settings.regView); }

Status BifRegistry(CallResult& result, ValueToken** params, int count) {
    const int op = Identity(result);
    // RegWrite takes the value at index 0 and its type at index 1, so its KeyName sits at index 2;
    // the other functions start with KeyName.
    const int keyIndex = op == OpWrite ? 2 : 0;
    const int nameIndex = keyIndex + 1;
    result.value.SetString(L"", 0);

    DWORD type = 0;
    // ValueType must be a string naming one of the five writable types; anything else raises at
    // argument 2.
    if (op == OpWrite && Given(params, count, 1)) {
        const ValueToken& t = *params[1];
        bool known = false;
        if (TokenKind(t) == SymString) {
            Char scratch[kScratchChars];
            const Char* text = TokenToString(t, scratch);
            for (const auto& w : kWritableTypes)
                if (SameFold(text, wcslen(text), w.name)) {
                    type = w.type;
                    known = true;
                }
        }
        if (!known) return RaiseParamError(1, t);
    }

    Target target;
    const LoopRegItem* item = g_thread->loop.reg;
    // Without KeyName inside a registry loop the item supplies the target. A value item gives its
    // subkey as path and its name as value name (except for RegDeleteKey) and its type for
    // RegWrite when none was given; a key item gives path subkey\name, e.g. "Software" and "App"
    // give "Software\App".
    if (!Given(params, count, keyIndex) && item) {
        target.key = item->key;
        if (item->type != kRegTypeKey) {
            target.path = item->subkey;
            if (op != OpDeleteKey) {
                target.valueName = item->name;
                target.hasValueName = true;
            }
            if (op == OpWrite && !type) type = static_cast<DWORD>(item->type);
        } else {
            target.path = item->subkey[0] ? std::wstring(item->subkey) + L"\\" + item->name : std::wstring(item->name);
            target.hasValueName = op != OpDeleteKey;
        }
    } else {
        Char scratch[kScratchChars];
        const Char* text = L"";
        if (Given(params, count, keyIndex)) {
            if (TokenKind(*params[keyIndex]) == SymObject) return RaiseKeyNameError(params, count, keyIndex);
            text = TokenToString(*params[keyIndex], scratch);
        }
        // A name that fails to parse raises at the KeyName position.
        if (!target.parsed.Parse(text, RemoteKey::Connect)) return RaiseKeyNameError(params, count, keyIndex);
        target.key = target.parsed.key;
        target.path = target.parsed.subkey;
        target.hasValueName = op != OpDeleteKey;
    }
    // An explicit ValueName overrides the loop's; RegCreateKey and RegDeleteKey take none.
    if (op != OpCreateKey && op != OpDeleteKey && Given(params, count, nameIndex)) {
        const ValueToken& t = *params[nameIndex];
        if (TokenKind(t) == SymObject) return RaiseParamTypeError(nameIndex, L"String", t);
        Char scratch[kScratchChars];
        target.valueName = TokenToString(t, scratch);
        target.hasValueName = true;
    }

    LSTATUS rc = ERROR_SUCCESS;
    switch (op) {
    case OpRead:
        BRM_TRY(ReadValue(result, target.key, target.path.c_str(), target.valueName.c_str(), rc));
        g_thread->lastError = static_cast<uint32_t>(rc);
        // A missing key or value with a default given returns the default instead of raising;
        // lastError still records the failure.
        if (rc == ERROR_FILE_NOT_FOUND && Given(params, count, 2)) return ReturnArgument(result, *params[2]);
        break;
    case OpWrite:
    case OpCreateKey: {
        std::vector<BYTE> data;
        if (op == OpWrite) {
            // type 0 means neither the argument nor the loop item gave one.
            if (!type) return RaiseFormatted(ClassId::ValueError, nullptr, Msg::ParamInvalid, 2);
            BRM_TRY(PrepareData(*params[0], type, data, rc));
        }
        // A failure set by PrepareData skips creation and is raised below.
        if (rc == ERROR_SUCCESS) {
            RegKey key;
            // RegCreateKeyExW opens a key that already exists, so RegWrite works on both new and
            // existing keys.
            rc = RegCreateKeyExW(target.key, target.path.c_str(), 0, const_cast<Char*>(L""), REG_OPTION_NON_VOLATILE,
                                 RegistryView() | KEY_WRITE, nullptr, key.Receive(), nullptr);
            // Empty data, as for an empty multi-string, is passed as a null pointer with size 0.
            if (rc == ERROR_SUCCESS && op == OpWrite)
                rc = RegSetValueExW(key.Get(), target.valueName.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                    static_cast<DWORD>(data.size()));
        }
        break;
    }
    case OpDelete:
    case OpDeleteKey: {
        // No path and no value name would mean the root key itself.
        if (target.path.empty() && !target.hasValueName) return RaiseMsg(ClassId::Error, Msg::CannotDeleteRootKey);
        RegKey key;
        // Read, set value, create subkey, enumerate subkeys, notify.
        constexpr REGSAM kDeleteAccess = 0x2001F;
        rc = RegOpenKeyExW(target.key, target.path.c_str(), 0, RegistryView() | kDeleteAccess, key.Receive());
        if (rc != ERROR_SUCCESS) break;
        if (op == OpDelete) {
            rc = RegDeleteValueW(key.Get(), target.valueName.c_str());
            break;
        }
        rc = DeleteSubtree(key.Get());
        // The key's own handle is closed before the key itself is deleted.
        key.Reset();
        if (rc == ERROR_SUCCESS)
            rc = RegistryView() ? RegDeleteKeyExW(target.key, target.path.c_str(), RegistryView(), 0)
                                : RegDeleteKeyW(target.key, target.path.c_str());
        break;
    }
    }
    // lastError records every outcome; a failure clears the result so no partial value survives
    // the raise.
    g_thread->lastError = static_cast<uint32_t>(rc);
    if (rc != ERROR_SUCCESS) {
        result.value.SetString(L"", 0);
        return RaiseOSErrorCode(static_cast<uint32_t>(rc));
    }
    return Status::Ok;
}

// The loop variable is chosen by suffix, ignoring case: Name, Type or Key; any other name is taken
// as TimeModified. Outside a registry loop every one is empty.
Status GetLoopRegVar(CallResult& result, const Char* name) {
    const LoopRegItem* item = g_thread->loop.reg;
    if (!item) return result.SetText(L"", 0);
    size_t n = wcslen(name);
    auto endsWith = [&](const Char* suffix) {
        size_t m = wcslen(suffix);
        return n >= m && CompareFoldAZ(name + n - m, m, suffix, m) == 0;
    };
    if (endsWith(L"Name")) return result.SetText(item->name, wcslen(item->name));
    if (endsWith(L"Type")) {
        const Char* typeName = TypeName(item->type);
        return result.SetText(typeName, wcslen(typeName));
    }
    if (endsWith(L"Key")) {
        // The root's long name and the subkey are joined by a backslash, with none added when the
        // subkey is empty.
        std::wstring key = RootKeyLongName(item->root);
        if (item->subkey[0]) key += L'\\';
        key += item->subkey;
        return result.SetText(key.data(), key.size());
    }
    // TimeModified: a subkey's last write in local time.
    FILETIME local;
    SYSTEMTIME st;
    // Only key items carry a time; value items and failed conversions give empty text.
    if (item->type != kRegTypeKey || !FileTimeToLocalFileTime(&item->modified, &local) ||
        !FileTimeToSystemTime(&local, &st))
        return result.SetText(L"", 0);
    // Fourteen digits in a 16-character buffer: four for the year, then two each for month, day,
    // hour, minute and second.
    Char text[16], *end = PutPaddedDecimal(text, st.wYear, 4);
    for (unsigned part : {st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond}) end = PutPaddedDecimal(end, part, 2);
    return result.SetText(text, static_cast<size_t>(end - text));
}

}  // namespace brm
