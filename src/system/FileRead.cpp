// FileRead: a whole file in one system read, as text in its encoding or raw into a Buffer; and the option
// words FileRead and FileAppend share.
#include <windows.h>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "base/Regrow.h"
#include "base/SortedTable.h"
#include "base/Utf8.h"
#include "expr/Conversions.h"
#include "interop/Buffer.h"
#include "runtime/PseudoThread.h"
#include "base/Encoding.h"
#include "base/UniqueHandle.h"
#include "system/FileObject.h"

namespace brm {

namespace {

bool IsOptionBlank(Char c) { return c == L' ' || c == L'\t' || c == L'\n'; }

// A file read as text must fit a string whose length in bytes is a signed 32-bit count.
constexpr uint64_t kMaxReadBytes = 0xFFFFFFFDull;

// A file is read in pieces of this size where it can be decoded piece by piece.
constexpr size_t kPieceBytes = size_t(1) << 20;

// Reads count bytes at the handle's position, or fewer where the file ends first; false on an error.
bool ReadAll(HANDLE h, uint8_t* to, size_t count, size_t& got) {
    got = 0;
    while (got < count) {
        const size_t left = count - got;
        DWORD n = 0;
        if (!ReadFile(h, to + got, DWORD(left < 0x40000000 ? left : 0x40000000), &n, nullptr)) return false;
        if (!n) break;
        got += n;
    }
    return true;
}

// A malloc'd block freed when its owner leaves, unless taken.
struct HeapBlock {
    void* p = nullptr;
    explicit HeapBlock(void* block) : p(block) {}
    ~HeapBlock() { free(p); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    uint8_t* Bytes() const { return static_cast<uint8_t*>(p); }
    void* Take() {
        void* block = p;
        p = nullptr;
        return block;
    }
};

// The length of the bytes without a sequence at their end that the next piece completes.
size_t WholeSequences(const uint8_t* bytes, size_t count) {
    for (size_t back = 1; back <= 3 && back <= count; ++back) {
        const uint8_t b = bytes[count - back];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back for its lead
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? count - back : count;
    }
    return count;
}

// Standard input is read in blocks that start at this size and double: a pipe tells no size beforehand.
constexpr size_t kStdInFirstBlock = size_t(1) << 16;

// Standard input up to its end, or up to limit bytes, into block (with 4 spare bytes, as for a file).
FResult ReadStdIn(uint64_t limit, HeapBlock& block, size_t& got) {
    got = 0;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return FileOSError(ERROR_INVALID_HANDLE);
    size_t capacity = 0;
    while (got < limit) {
        if (got == capacity) {
            if (capacity > kMaxReadBytes || capacity > (SIZE_MAX - 4) / 2) return FrOutOfMemory;
            const size_t next = capacity ? capacity * 2 : kStdInFirstBlock;
            void* grown = realloc(block.p, next + 4);
            if (!grown) return FrOutOfMemory;
            block.p = grown;
            capacity = next;
        }
        uint64_t want = capacity - got;
        if (want > limit - got) want = limit - got;
        if (want > 0x40000000) want = 0x40000000;
        DWORD n = 0;
        if (!ReadFile(h, block.Bytes() + got, DWORD(want), &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;  // the writer has closed its end
            return FileOSError(error);
        }
        if (!n) break;
        got += n;
    }
    return FrOk;
}

enum class Decoding { Done, Refused };

// UTF-8 decoded piece by piece into a text of at most size units (no UTF-8 sequence makes more units
// than it has bytes): only the text's pages are new memory, where a block for the whole file's bytes
// would cost as many again (under Wine, two page faults for each page a read fills). The piece block
// holds the first piece (its first skip bytes a byte-order mark) and room for kPieceBytes + 3.
FResult DecodeUtf8File(HANDLE h, uint8_t* piece, size_t got, size_t skip, uint64_t size, Char*& text,
                       uint32_t& chars, Decoding& decoding) {
    HeapBlock out(AllocGrown((size_t(size) + 1) * sizeof(Char)));
    if (!out.p) return FrOutOfMemory;
    Char* units = static_cast<Char*>(out.p);
    size_t written = 0;
    uint64_t total = got;
    size_t begin = skip, end = got;
    for (;;) {
        const bool last = total >= size || end == begin;
        const size_t whole = last ? end - begin : WholeSequences(piece + begin, end - begin);
        const size_t n = DecodeUtf8(piece + begin, whole, units + written);
        if (n == SIZE_MAX) {
            decoding = Decoding::Refused;
            return FrOk;
        }
        written += n;
        if (last) break;
        // The bytes of a sequence the piece cut move to the front, before the next piece.
        const size_t carried = end - begin - whole;
        memmove(piece, piece + begin + whole, carried);
        const uint64_t left = size - total;
        size_t more = 0;
        if (!ReadAll(h, piece + carried, size_t(left < kPieceBytes ? left : kPieceBytes), more))
            return FileOSError(GetLastError());
        total += more;
        if (!more) total = size;  // the file ended early: what is carried is decoded (or refused) as it is
        begin = 0;
        end = carried + more;
    }
    units[written] = 0;
    text = static_cast<Char*>(out.Take());
    chars = uint32_t(written);
    decoding = Decoding::Done;
    return FrOk;
}

// Any other encoding, and UTF-8 the strict rules refuse: the whole file's bytes in one block (the first
// got bytes of it already in piece), converted by the system, or taken as they are when they are UTF-16.
FResult ConvertWholeFile(HANDLE h, const uint8_t* piece, size_t got, uint64_t size, uint32_t codePage, Char*& text,
                         uint32_t& chars) {
    // Spare bytes: room for a final U+FFFD and the terminator when the bytes are UTF-16 taken as they are.
    HeapBlock bytes(malloc(size_t(size) + 4));
    if (!bytes.p) return FrOutOfMemory;
    memcpy(bytes.p, piece, got);
    size_t more = 0;
    if (got < size && !ReadAll(h, bytes.Bytes() + got, size_t(size - got), more)) return FileOSError(GetLastError());
    const uint8_t* data = bytes.Bytes();
    size_t length = got + more;
    bool utf16 = false;
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        data += 2;
        length -= 2;
        utf16 = true;
    } else if (codePage == kCodePageUtf16) {
        utf16 = true;
    }
    if (utf16) {
        // The bytes already are the text: they move to the front of the block and it becomes the string.
        chars = uint32_t(length / 2);
        memmove(bytes.p, data, size_t(chars) * 2);
        text = static_cast<Char*>(bytes.Take());
        if (length & 1) text[chars++] = 0xFFFD;  // an odd byte at the very end
        text[chars] = 0;
        return FrOk;
    }
    uint32_t cp = codePage ? codePage : AnsiCodePage();
    if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        data += 3;
        length -= 3;
        cp = kCodePageUtf8;
    }
    // A file that holds only its byte-order mark is an empty text, not a failed conversion.
    if (!length) return FrOk;
    int need = MultiByteToWideChar(cp, 0, reinterpret_cast<const char*>(data), int(length), nullptr, 0);
    if (need <= 0) return FileOSError(GetLastError());
    HeapBlock out(malloc((size_t(need) + 1) * sizeof(Char)));
    if (!out.p) return FrOutOfMemory;
    Char* units = static_cast<Char*>(out.p);
    chars = uint32_t(MultiByteToWideChar(cp, 0, reinterpret_cast<const char*>(data), int(length), units, need));
    units[chars] = 0;
    text = static_cast<Char*>(out.Take());
    return FrOk;
}

}  // namespace

Status ParseFileOptions(const Char* text, AllowLimit allowLimit, FileOptions& out) {
    out.encoding = g_thread->settings.fileEncoding;
    const Char* p = text;
    while (*p) {
        if (*p == L' ' || *p == L'\t') {
            ++p;
            continue;
        }
        const Char* word = p;
        if (*p == L'\n') {
            out.crlf = true;
            while (*p && *p != L' ' && *p != L'\t') ++p;
            continue;
        }
        while (*p && !IsOptionBlank(*p)) ++p;
        size_t length = size_t(p - word);
        Char buffer[64];
        size_t n = length < 63 ? length : 63;
        wmemcpy(buffer, word, n);
        buffer[n] = 0;
        if (CompareFoldAZ(word, length, L"Raw", 3) == 0) {
            out.raw = true;
            continue;
        }
        if (allowLimit == AllowLimit::Yes && (word[0] | 0x20) == L'm' && length > 1 &&
            IsNumeric(buffer + 1, AllowNegative::No) == NumericKind::Integer && length < 64) {
            int64_t limit = ParseInt64(buffer + 1);
            out.hasLimit = true;
            out.limit = limit < 0 ? 0 : uint64_t(limit);
            continue;
        }
        uint32_t encoding = 0;
        if (length >= 64 || (word[0] >= L'0' && word[0] <= L'9') || !ParseEncodingName(buffer, encoding))
            return RaiseMsg(ClassId::ValueError, Msg::InvalidOption, buffer);
        out.encoding = encoding;
    }
    return Status::Ok;
}

FResult BifFileRead(const Char* file, Opt<const Char*> optionText, ValueRet ret) {
    g_thread->lastError = 0;
    if (!*file) return FrParam(0);
    FileOptions options;
    options.encoding = g_thread->settings.fileEncoding;
    if (optionText && ParseFileOptions(*optionText, AllowLimit::Yes, options) != Status::Ok) return FrFail;

    // "*" is standard input, read to its end first (a pipe has no size to ask for); its bytes are then
    // what the first piece of a file would be, holding everything, so nothing below reads again.
    const bool stdIn = wcscmp(file, L"*") == 0;
    HeapBlock input(nullptr);
    size_t inputBytes = 0;
    FileHandle h;
    uint64_t size = 0;
    if (stdIn) {
        FResult fr = ReadStdIn(options.hasLimit ? options.limit : kMaxReadBytes + 1, input, inputBytes);
        if (fr.code != FrOk.code) return fr;
        size = inputBytes;
    } else {
        h.Reset(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h.Valid()) return FileOSError(GetLastError());
        LARGE_INTEGER sizeInfo;
        if (!GetFileSizeEx(h.Get(), &sizeInfo)) return FileOSError(GetLastError());
        size = uint64_t(sizeInfo.QuadPart);
        if (options.hasLimit && size > options.limit) size = options.limit;
    }
    // The text may need two bytes for each byte of the file.
    if (size > kMaxReadBytes || (size + 4) * sizeof(Char) > SIZE_MAX) return FrOutOfMemory;
    CallResult& r = *ret.result;
    if (size == 0 && !options.raw) return FrOk;

    if (options.raw) {
        // The same spare bytes as for text, which the Buffer never shows.
        HeapBlock bytes(stdIn ? input.Take() : malloc(size_t(size) + 4));
        if (!bytes.p && size) return FrOutOfMemory;
        size_t got = inputBytes;
        if (!stdIn && !ReadAll(h.Get(), bytes.Bytes(), size_t(size), got)) return FileOSError(GetLastError());
        // Adopt frees the block when it fails.
        BufferObject* b = BufferObject::Adopt(bytes.Take(), uint32_t(got));
        if (!b) return FrOutOfMemory;
        r.value.SetObject(b);
        return FrOk;
    }

    // The first piece shows whether the file begins with a byte-order mark, which decides the encoding.
    HeapBlock piece(stdIn ? input.Take() : malloc(kPieceBytes + 4));
    if (!piece.p) return FrOutOfMemory;
    size_t got = inputBytes;
    if (!stdIn && !ReadAll(h.Get(), piece.Bytes(), size_t(size < kPieceBytes ? size : kPieceBytes), got))
        return FileOSError(GetLastError());
    uint32_t codePage = EncodingCodePage(options.encoding);
    if (stdIn && codePage == 0) codePage = EncodingCodePage(StandardStreamEncoding());
    const uint8_t* head = piece.Bytes();
    const bool utf16Mark = got >= 2 && head[0] == 0xFF && head[1] == 0xFE;
    const bool utf8Mark = got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
    Char* text = nullptr;
    uint32_t chars = 0;
    bool converted = false;
    // UTF-16 takes the bytes as they are, even when they begin like a UTF-8 mark.
    if (!utf16Mark && codePage != kCodePageUtf16 && (utf8Mark || codePage == kCodePageUtf8)) {
        Decoding decoding = Decoding::Done;
        FResult fr = DecodeUtf8File(h.Get(), piece.Bytes(), got, utf8Mark ? 3 : 0, size, text, chars, decoding);
        if (fr.code != FrOk.code) return fr;
        if (decoding == Decoding::Done) {
            converted = true;
        } else {
            // Bytes the strict rules refuse: the system's conversion decides what replaces them, over the
            // whole file read again from its start (standard input's bytes are all in the piece already).
            if (!stdIn) {
                LARGE_INTEGER start = {};
                if (!SetFilePointerEx(h.Get(), start, nullptr, FILE_BEGIN)) return FileOSError(GetLastError());
                got = 0;
            }
        }
    }
    if (!converted) {
        FResult fr = ConvertWholeFile(h.Get(), piece.Bytes(), got, size, codePage, text, chars);
        if (fr.code != FrOk.code) return fr;
    }
    if (!chars) {
        free(text);  // a file that holds only its byte-order mark
        return FrOk;
    }
    if (options.crlf) {
        uint32_t out = 0;
        for (uint32_t i = 0; i < chars; ++i) {
            if (text[i] == L'\r' && i + 1 < chars && text[i + 1] == L'\n') continue;
            text[out++] = text[i];
        }
        chars = out;
        text[chars] = 0;
    }
    if (r.memToFree) free(r.memToFree);
    r.memToFree = text;
    r.value.SetString(text, int32_t(chars));
    return FrOk;
}

}  // namespace brm
