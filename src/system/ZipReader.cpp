// Reading .zip archives over zlib. Only the central directory is trusted for names, sizes and CRCs (the
// local headers may leave them out); every entry's data must lie before the central directory, and what
// it inflates to must match the recorded size and CRC before it counts as extracted.
#include "system/ZipReader.h"
#include <zlib.h>
#include <cwchar>
#include <memory>
#include <new>
#include "system/FileFunctions.h"

namespace brm {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kEnd64LocatorSize = 20;
// The end record may be followed by a comment of at most this many bytes.
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kFlagEncrypted = 0x1;
constexpr uint16_t kFlagUtf8Names = 0x800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// A 32-bit size or offset of all ones says the real value is in a 64-bit extra field.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
// Data moves through buffers of this size, so an entry of any size needs little memory.
constexpr size_t kChunk = 64 * 1024;
// The longest path the wide file functions accept.
constexpr size_t kMaxWidePath = 32767;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Names the system would take as a device rather than a file, with or without an extension.
bool IsDeviceName(const std::wstring& part) {
    std::wstring stem = part.substr(0, part.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    if (stem.size() != 3 && stem.size() != 4) return false;
    Char up[5] = {};
    for (size_t i = 0; i < stem.size(); ++i) up[i] = stem[i] >= L'a' && stem[i] <= L'z' ? Char(stem[i] - 32) : stem[i];
    if (stem.size() == 3) return !wcscmp(up, L"CON") || !wcscmp(up, L"PRN") || !wcscmp(up, L"AUX") || !wcscmp(up, L"NUL");
    return (!wcsncmp(up, L"COM", 3) || !wcsncmp(up, L"LPT", 3)) && up[3] >= L'1' && up[3] <= L'9';
}

// Turns an archive name into a relative path under the destination, or refuses it: a leading separator
// or a drive would leave the destination, and so would a part made only of dots (the system reads ". ."
// or "..." as ".." once it strips trailing dots and blanks). "." parts and doubled separators drop out.
bool MakeRelativeName(std::wstring& name, bool& directory) {
    for (Char& c : name)
        if (c == L'/') c = L'\\';
    if (name.empty() || name[0] == L'\\') return false;
    directory = name.back() == L'\\';
    std::wstring out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) end = name.size();
        std::wstring part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") continue;
        if (part.find_first_not_of(L". ") == std::wstring::npos) return false;
        for (Char c : part)
            if (c < 32 || wcschr(L"<>:\"|?*", c)) return false;
        if (IsDeviceName(part)) return false;
        if (!out.empty()) out += L'\\';
        out += part;
    }
    name = out;
    return !out.empty() || directory;
}

bool DecodeName(const uint8_t* bytes, size_t count, bool utf8, std::wstring& out) {
    out.clear();
    if (!count) return true;
    UINT cp = utf8 ? CP_UTF8 : 437;  // names without the UTF-8 flag are in the original PC code page
    DWORD flags = utf8 ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(cp, flags, reinterpret_cast<const char*>(bytes), int(count), nullptr, 0);
    if (n <= 0 && !utf8) {
        cp = CP_OEMCP;
        n = MultiByteToWideChar(cp, 0, reinterpret_cast<const char*>(bytes), int(count), nullptr, 0);
    }
    if (n <= 0) return false;
    out.resize(size_t(n));
    return MultiByteToWideChar(cp, flags, reinterpret_cast<const char*>(bytes), int(count), out.data(), n) == n;
}

}  // namespace

bool ZipReader::ReadAt(uint64_t offset, void* into, size_t count) const {
    auto* p = static_cast<uint8_t*>(into);
    while (count) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD want = count > kChunk ? DWORD(kChunk) : DWORD(count), got = 0;
        if (!ReadFile(m_file.Get(), p, want, &got, &at)) return false;
        if (got != want) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        p += got;
        offset += got;
        count -= got;
    }
    return true;
}

DWORD ZipReader::Open(const std::wstring& path) {
    m_entries.clear();
    m_file.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!m_file.Valid()) return GetLastError();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file.Get(), &size)) return GetLastError();
    m_fileSize = uint64_t(size.QuadPart);
    if (m_fileSize < kEndSize) return ERROR_BAD_FORMAT;

    // The end record is found from the back: it is the last one whose comment reaches the file's end.
    size_t tailSize = size_t(m_fileSize < kEndSize + kMaxComment ? m_fileSize : kEndSize + kMaxComment);
    std::vector<uint8_t> tail(tailSize);
    uint64_t tailStart = m_fileSize - tailSize;
    if (!ReadAt(tailStart, tail.data(), tailSize)) return ERROR_BAD_FORMAT;
    size_t end = SIZE_MAX;
    for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
        if (U32(&tail[i]) == kEndSignature && i + kEndSize + U16(&tail[i + 20]) <= tailSize) {
            end = i;
            break;
        }
    }
    if (end == SIZE_MAX) return ERROR_BAD_FORMAT;
    const uint8_t* e = &tail[end];
    uint64_t endOffset = tailStart + end;
    if (endOffset >= kEnd64LocatorSize) {
        uint8_t locator[4];
        if (ReadAt(endOffset - kEnd64LocatorSize, locator, 4) && U32(locator) == kEnd64LocatorSignature)
            return ERROR_NOT_SUPPORTED;
    }
    if (U16(e + 4) != 0 || U16(e + 6) != 0 || U16(e + 8) != U16(e + 10)) return ERROR_NOT_SUPPORTED;
    uint32_t count = U16(e + 10), dirSize = U32(e + 12), dirOffset = U32(e + 16);
    if (uint64_t(dirOffset) + dirSize > endOffset) return ERROR_BAD_FORMAT;
    m_dataEnd = dirOffset;

    // The size comes from the file, bounded only by its length: a damaged one must not end the program.
    std::unique_ptr<uint8_t[]> dir(new (std::nothrow) uint8_t[dirSize ? dirSize : 1]);
    if (!dir) return ERROR_NOT_ENOUGH_MEMORY;
    if (dirSize && !ReadAt(dirOffset, dir.get(), dirSize)) return ERROR_BAD_FORMAT;
    size_t at = 0;
    m_entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (dirSize - at < kCentralSize || U32(&dir[at]) != kCentralSignature) return ERROR_BAD_FORMAT;
        const uint8_t* c = &dir[at];
        size_t nameLength = U16(c + 28), recordSize = kCentralSize + nameLength + U16(c + 30) + U16(c + 32);
        if (dirSize - at < recordSize) return ERROR_BAD_FORMAT;
        uint16_t flags = U16(c + 8);
        ZipEntry entry;
        entry.method = U16(c + 10);
        entry.dosTime = U16(c + 12);
        entry.dosDate = U16(c + 14);
        entry.crc = U32(c + 16);
        uint32_t packed = U32(c + 20), unpacked = U32(c + 24), offset = U32(c + 42);
        if (packed == kZip64Marker || unpacked == kZip64Marker || offset == kZip64Marker || U16(c + 34) != 0)
            return ERROR_NOT_SUPPORTED;
        entry.packedSize = packed;
        entry.size = unpacked;
        entry.headerOffset = offset;
        if (!DecodeName(c + kCentralSize, nameLength, flags & kFlagUtf8Names, entry.name)) return ERROR_INVALID_NAME;
        if (!MakeRelativeName(entry.name, entry.directory)) return ERROR_INVALID_NAME;
        // Made on a system with these attribute bits (FAT, NTFS, VFAT), a directory may lack the trailing
        // separator.
        const uint8_t host = uint8_t(U16(c + 4) >> 8);
        if ((host == 0 || host == 10 || host == 14) && (U32(c + 38) & FILE_ATTRIBUTE_DIRECTORY)) entry.directory = true;
        if (!entry.directory) {
            if (flags & kFlagEncrypted) return ERROR_NOT_SUPPORTED;
            if (entry.method != kMethodStored && entry.method != kMethodDeflated) return ERROR_NOT_SUPPORTED;
            if (entry.name.empty()) return ERROR_INVALID_NAME;
        }
        if (entry.headerOffset + kLocalSize > m_dataEnd) return ERROR_BAD_FORMAT;
        at += recordSize;
        if (!entry.name.empty()) m_entries.push_back(std::move(entry));
    }
    return 0;
}

DWORD ZipReader::Extract(const ZipEntry& entry, const Sink& sink) const {
    uint8_t local[kLocalSize];
    if (!ReadAt(entry.headerOffset, local, kLocalSize) || U32(local) != kLocalSignature) return ERROR_BAD_FORMAT;
    uint64_t data = entry.headerOffset + kLocalSize + U16(local + 26) + U16(local + 28);
    if (data > m_dataEnd || entry.packedSize > m_dataEnd - data) return ERROR_BAD_FORMAT;
    if (entry.method == kMethodStored && entry.packedSize != entry.size) return ERROR_CRC;

    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kChunk]), out(new (std::nothrow) uint8_t[kChunk]);
    if (!in || !out) return ERROR_NOT_ENOUGH_MEMORY;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t delivered = 0;
    const auto deliver = [&](const uint8_t* bytes, size_t n) -> DWORD {
        if (!n) return 0;
        // Never more than the directory promised: a damaged stream must not fill the disk.
        if (n > entry.size - delivered) return ERROR_CRC;
        crc = crc32(crc, bytes, uInt(n));
        delivered += n;
        SetLastError(0);
        if (sink(bytes, n)) return 0;
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    };

    uint64_t left = entry.packedSize;
    if (entry.method == kMethodStored) {
        while (left) {
            size_t n = left > kChunk ? kChunk : size_t(left);
            if (!ReadAt(data, in.get(), n)) return ERROR_BAD_FORMAT;
            if (DWORD error = deliver(in.get(), n)) return error;
            data += n;
            left -= n;
        }
    } else {
        z_stream z = {};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return ERROR_NOT_ENOUGH_MEMORY;
        std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (!z.avail_in) {
                // The stream ran out before it said it was complete.
                if (!left) return ERROR_CRC;
                size_t n = left > kChunk ? kChunk : size_t(left);
                if (!ReadAt(data, in.get(), n)) return ERROR_BAD_FORMAT;
                data += n;
                left -= n;
                z.next_in = in.get();
                z.avail_in = uInt(n);
            }
            z.next_out = out.get();
            z.avail_out = uInt(kChunk);
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return status == Z_MEM_ERROR ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CRC;
            if (DWORD error = deliver(out.get(), kChunk - z.avail_out)) return error;
        }
    }
    if (delivered != entry.size || crc != entry.crc) return ERROR_CRC;
    return 0;
}

namespace {

// Writes one file entry to path through a file beside it.
DWORD ExtractFile(const ZipReader& archive, const ZipEntry& entry, const std::wstring& path, size_t index) {
    // The system refuses to replace a read-only file; so must a process that may ignore the mark.
    DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return ERROR_ACCESS_DENIED;
    std::wstring part = path.substr(0, path.rfind(L'\\') + 1) + L"~brm" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(index) + L".part";
    FileHandle out(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return GetLastError();
    DWORD error = archive.Extract(entry, [&out](const uint8_t* bytes, size_t count) {
        DWORD written = 0;
        if (!WriteFile(out.Get(), bytes, DWORD(count), &written, nullptr)) return false;
        if (written != count) SetLastError(ERROR_DISK_FULL);
        return written == count;
    });
    if (!error) {
        FILETIME local, utc;
        if (DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) && LocalFileTimeToFileTime(&local, &utc))
            SetFileTime(out.Get(), nullptr, nullptr, &utc);
        out.Reset();
        if (!MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
    }
    if (error) {
        out.Reset();
        DeleteFileW(part.c_str());
    }
    return error;
}

}  // namespace

uint32_t ExtractArchive(const ZipReader& archive, const std::wstring& dir, DWORD& lastError,
                        const std::function<void()>& betweenEntries) {
    uint32_t failures = 0;
    const auto& entries = archive.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        betweenEntries();
        const ZipEntry& entry = entries[i];
        std::wstring path = dir + L"\\" + entry.name;
        DWORD error = 0;
        if (path.size() > kMaxWidePath) {
            error = ERROR_FILENAME_EXCED_RANGE;
        } else if (entry.directory) {
            if (!CreateDirectoryTree(path)) error = GetLastError() ? GetLastError() : ERROR_ALREADY_EXISTS;
        } else if (!CreateDirectoryTree(path.substr(0, path.rfind(L'\\')))) {
            error = GetLastError() ? GetLastError() : ERROR_ALREADY_EXISTS;
        } else {
            error = ExtractFile(archive, entry, path, i);
        }
        if (error) {
            lastError = error;
            ++failures;
        }
    }
    return failures;
}

}  // namespace brm
