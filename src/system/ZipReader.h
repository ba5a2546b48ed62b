// ZipReader: reads .zip archives (the central directory, stored and deflated entries, each checked against
// its CRC-32) and writes their contents into a directory, for DirCopy from an archive.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "base/UniqueHandle.h"

namespace brm {

struct ZipEntry {
    std::wstring name;  // relative path with backslashes, known to stay inside the destination
    bool directory = false;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t size = 0;
    uint64_t headerOffset = 0;  // of the entry's local header
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
};

class ZipReader {
public:
    // Reads the archive's directory. 0, or the system error: the file's own, ERROR_BAD_FORMAT for a
    // damaged or truncated directory, ERROR_NOT_SUPPORTED for what this reader cannot extract (encryption,
    // other methods, multi-part and 64-bit archives), ERROR_INVALID_NAME for an entry whose name would
    // leave the destination (a ".." part, a drive, a leading separator) or that no file may have. Nothing
    // of an archive refused here is ever extracted.
    DWORD Open(const std::wstring& path);
    const std::vector<ZipEntry>& Entries() const { return m_entries; }

    // Hands the entry's bytes to sink in order; sink returns false (with the system error set) to stop.
    // 0 only when every byte arrived and the size and CRC match; ERROR_CRC for damaged data.
    using Sink = std::function<bool(const uint8_t* bytes, size_t count)>;
    DWORD Extract(const ZipEntry& entry, const Sink& sink) const;

private:
    bool ReadAt(uint64_t offset, void* into, size_t count) const;

    FileHandle m_file;
    uint64_t m_fileSize = 0;
    uint64_t m_dataEnd = 0;  // where the central directory begins: no entry's data may reach past it
    std::vector<ZipEntry> m_entries;
};

// Writes every entry of archive under dir (which exists), creating directories and replacing files. Each
// file is written beside its place first and moved there only once complete and checked, so a failure
// never leaves a half-written file nor damages the file it would have replaced. betweenEntries runs
// before each entry. Returns the number of entries that failed, the last one's system error in lastError.
uint32_t ExtractArchive(const ZipReader& archive, const std::wstring& dir, DWORD& lastError,
                        const std::function<void()>& betweenEntries);

}  // namespace brm
