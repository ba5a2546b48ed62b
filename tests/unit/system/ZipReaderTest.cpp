// The .zip reader over archives built here with zlib: stored and deflated entries extract whole; damaged,
// truncated and unsupported archives and entries fail without leaving a file; names that would leave the
// destination refuse the whole archive.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/ZipReader.h"

namespace brm {
namespace {

// Builds .zip archives in memory from Item descriptions, each of which can be bent to reach one
// failure path: a wrong CRC, a short packed size, another method or flag, or DOS attributes. The
// archives are written as a.zip in a per-process temp folder and opened with ZipReader. Open
// checks format, names and methods and returns 0 or a Win32 error. ExtractArchive then writes the
// entries under out, returns how many failed and leaves an error code in its out-parameter.
// Listing and Read compare the output folder and file contents with what the items held.
struct Item {
    std::string name;
    std::string data;
    uint16_t method = 8;  // 0 stored, 8 deflated, anything else as written
    uint16_t flags = 0;
    int crcDelta = 0;      // added to the recorded CRC
    int packedDelta = 0;   // added to the recorded compressed size
    uint32_t dosAttributes = 0;  // nonzero: made on FAT with these attributes, not on Unix
};

// Little-endian, as zip fields are: Put16 of 0x1234 appends 0x34 then 0x12, and Put32 writes its
// low half first.
void Put16(std::string& s, uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char((v >> 8) & 0xFF)); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

std::string Deflate(const std::string& data) {
    z_stream z = {};
    // Negative window bits give raw deflate data, with no zlib header or checksum, which is the
    // form zip entries hold; level 9, default memory level.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that one Z_FINISH call completes the stream; the string is
    // then cut to total_out.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A run of one character and a different tail, so that a cut or garbled stream cannot pass unnoticed.
std::string RunOf(char c, size_t count, const char* tail) {
    std::string s(count, c);
    s += tail;
    return s;
}

std::string BuildZip(const std::vector<Item>& items) {
    std::string body, dir;
    for (const Item& it : items) {
        // Only method 8 is compressed; any other method stores the raw data under that number, so
        // method 12 holds plain bytes.
        std::string packed = it.method == 8 ? Deflate(it.data) : it.data;
        // The CRC covers the uncompressed data and is shifted by crcDelta to fake a damaged entry;
        // the sum wraps in uint32_t.
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), uInt(it.data.size())) + it.crcDelta);
        // The offset of this local header, which the central directory entry records.
        uint32_t offset = uint32_t(body.size());
        // The local header leaves CRC and sizes to the central directory, as streamed archives do.
        Put32(body, 0x04034b50), Put16(body, 20), Put16(body, it.flags | 0x8), Put16(body, it.method);
        Put32(body, 0), Put32(body, 0), Put32(body, 0), Put32(body, 0);
        Put16(body, uint32_t(it.name.size())), Put16(body, 0);
        body += it.name + packed;
        // The version-made-by field switches between the two systems the Item comment names, so
        // that dosAttributes, written below as the external attributes, are read as DOS
        // attributes.
        Put32(dir, 0x02014b50), Put16(dir, it.dosAttributes ? 0x0014 : 0x031E), Put16(dir, 20);
        Put16(dir, it.flags | 0x8), Put16(dir, it.method);
        // packedDelta changes only the recorded compressed size, so the reader sees a size that
        // disagrees with the data that follows.
        Put32(dir, 0x5A8C6000), Put32(dir, crc), Put32(dir, uint32_t(packed.size() + it.packedDelta));
        Put32(dir, uint32_t(it.data.size())), Put16(dir, uint32_t(it.name.size())), Put16(dir, 0), Put16(dir, 0);
        Put16(dir, 0), Put16(dir, 0), Put32(dir, it.dosAttributes), Put32(dir, offset);
        dir += it.name;
    }
    // The end record holds the entry counts for this disk and in all, the directory size, and the
    // directory offset, which is body.size() because the directory follows the bodies.
    std::string end;
    Put32(end, 0x06054b50), Put16(end, 0), Put16(end, 0), Put16(end, uint32_t(items.size()));
    Put16(end, uint32_t(items.size())), Put32(end, uint32_t(dir.size())), Put32(end, uint32_t(body.size()));
    // The 7-byte comment follows the end record, so the record is not the archive's last bytes.
    Put16(end, 7);
    return body + dir + end + "comment";
}

class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_dir = std::wstring(temp) + L"brm-zip-" + std::to_wstring(GetCurrentProcessId());
        // Each process gets its own temp folder, with out as the extraction target.
        CreateDirectoryW(m_dir.c_str(), nullptr);
        CreateDirectoryW(Path(L"out").c_str(), nullptr);
    }
    void TearDown() override { RemoveTree(m_dir); }
    static void RemoveTree(const std::wstring& dir) {
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = d.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring p = dir + L"\\" + name;
                // Clearing the attributes first lets read-only files, such as ro.txt in the last
                // test, be deleted.
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(p);
                else DeleteFileW(p.c_str());
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }
    std::wstring Path(const wchar_t* name) const { return m_dir + L"\\" + name; }
    static std::string Read(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<none>";
        std::string all;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) all.append(buffer, got);
        CloseHandle(h);
        return all;
    }
    static void Write(const std::wstring& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
        CloseHandle(h);
    }
    // Names in the output folder, sorted, directories marked with a trailing backslash.
    std::vector<std::wstring> Listing(const std::wstring& dir, const std::wstring& prefix = L"") const {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            std::wstring name = d.cFileName;
            if (name == L"." || name == L"..") continue;
            if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                out.push_back(prefix + name + L"\\");
                // Entries from subfolders carry their path prefix, as in "deep\er\x.txt".
                for (auto& sub : Listing(dir + L"\\" + name, prefix + name + L"\\")) out.push_back(sub);
            } else {
                out.push_back(prefix + name);
            }
        } while (FindNextFileW(h, &d));
        FindClose(h);
        // Sorting makes the result independent of the order in which the file system lists names.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Opens the archive made of items; 0 or the error.
    DWORD OpenZip(ZipReader& zip, const std::vector<Item>& items) {
        // Rewrites a.zip on each call, so every test or case opens a fresh archive.
        Write(Path(L"a.zip"), BuildZip(items));
        return zip.Open(Path(L"a.zip"));
    }
    uint32_t ExtractAll(const ZipReader& zip, DWORD& error) {
        // Cleared first, so that a value left over from an earlier extraction cannot pass a check.
        error = 0;
        return ExtractArchive(zip, Path(L"out"), error, [] {});
    }

    std::wstring m_dir;
};

TEST_F(ZipReaderTest, StoredAndDeflatedEntriesExtractWithTheirDirectories) {
    std::string big;
    // About 300000 bytes of varied numbers, thirteen to a line, so the deflated stream is large
    // and not trivially repetitive.
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919 % 100003) + (i % 13 ? " " : "\n");
    ZipReader zip;
    // An explicit directory entry "docs/", a deflated text in folders that have no entries of
    // their own, stored binary bytes with CR LF kept, a "./" prefix that must drop, a deflated
    // empty file, a UTF-8 name flagged with 0x800, and a FAT entry marked as a directory only by
    // its attributes.
    ASSERT_EQ(OpenZip(zip, {{"docs/", "", 0},
                            {"docs/sub/big.txt", big},
                            {"stored.bin", std::string("\0\x01\xFF\r\n", 5), 0},
                            {"./empty.txt", "", 8},
                            {"deep/er/x.txt", "x"},
                            {"caf\xC3\xA9.txt", "utf8 name", 0, 0x800},
                            {"fatdir", "", 0, 0, 0, 0, FILE_ATTRIBUTE_DIRECTORY}}),
              0u);
    DWORD error;
    EXPECT_EQ(ExtractAll(zip, error), 0u);
    EXPECT_EQ(Listing(Path(L"out")),
              (std::vector<std::wstring>{L"caf\u00E9.txt", L"deep\\", L"deep\\er\\", L"deep\\er\\x.txt", L"docs\\",
                                         L"docs\\sub\\", L"docs\\sub\\big.txt", L"empty.txt", L"fatdir\\", L"stored.bin"}));
    EXPECT_EQ(Read(Path(L"out\\docs\\sub\\big.txt")), big);
    EXPECT_EQ(Read(Path(L"out\\stored.bin")), std::string("\0\x01\xFF\r\n", 5));
    EXPECT_EQ(Read(Path(L"out\\empty.txt")), "");
    // Extracting again replaces what is there.
    Write(Path(L"out\\stored.bin"), "old");
    EXPECT_EQ(ExtractAll(zip, error), 0u);
    EXPECT_EQ(Read(Path(L"out\\stored.bin")), std::string("\0\x01\xFF\r\n", 5));
}

TEST_F(ZipReaderTest, DamagedEntriesFailAloneAndLeaveNoFile) {
    const struct {
        const char* what;
        uint16_t method;
        int crcDelta, packedDelta;
    } cases[] = {
        {"wrong CRC, deflated", 8, 1, 0},
        {"wrong CRC, stored", 0, 1, 0},
        {"deflate stream cut short", 8, 0, -3},
        {"stored sizes disagree", 0, 0, -1},
    };
    for (const auto& c : cases) {
        // A 5000-character run with a distinct tail, so a cut or corrupted stream changes the
        // bytes.
        Item damaged{"f.txt", RunOf('a', 5000, "tail of the text"), c.method, 0, c.crcDelta, c.packedDelta};
        SCOPED_TRACE(c.what);
        // Old content in the target shows that a failed entry leaves the existing file untouched.
        Write(Path(L"out\\f.txt"), "old");
        ZipReader zip;
        ASSERT_EQ(OpenZip(zip, {damaged, {"good.txt", "good"}}), 0u);
        DWORD error;
        // Only the damaged entry fails; good.txt still extracts, and no partial or temporary file
        // is left beside them.
        EXPECT_EQ(ExtractAll(zip, error), 1u);
        EXPECT_EQ(error, DWORD(ERROR_CRC));
        EXPECT_EQ(Read(Path(L"out\\f.txt")), "old");
        EXPECT_EQ(Read(Path(L"out\\good.txt")), "good");
        EXPECT_EQ(Listing(Path(L"out")), (std::vector<std::wstring>{L"f.txt", L"good.txt"}));
    }
}

TEST_F(ZipReaderTest, GarbledDeflateDataFails) {
    std::string bytes = BuildZip({{"f.txt", RunOf('z', 2000, "end")}});
    // The deflated data starts after the 30-byte local header and the 5-character name.
    for (size_t i = 35; i < 41; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    Write(Path(L"a.zip"), bytes);
    ZipReader zip;
    ASSERT_EQ(zip.Open(Path(L"a.zip")), 0u);
    DWORD error;
    EXPECT_EQ(ExtractAll(zip, error), 1u);
    EXPECT_EQ(error, DWORD(ERROR_CRC));
    // The failed entry leaves no file at all in out.
    EXPECT_TRUE(Listing(Path(L"out")).empty());
}

TEST_F(ZipReaderTest, TruncatedOrForeignFilesAreRefused) {
    std::string whole = BuildZip({{"one.txt", "first"}, {"two.txt", "second", 0}});
    // Cuts to nothing, into the first local header, into the data, at half, and at all but 30
    // bytes. The end record is 22 bytes plus the 7-byte comment, so the last cut removes it along
    // with one byte of the directory.
    for (size_t keep : {size_t(0), size_t(10), size_t(40), whole.size() / 2, whole.size() - 30}) {
        SCOPED_TRACE(keep);
        Write(Path(L"a.zip"), whole.substr(0, keep));
        ZipReader zip;
        EXPECT_EQ(zip.Open(Path(L"a.zip")), DWORD(ERROR_BAD_FORMAT));
    }
    Write(Path(L"a.zip"), "This is a text file, not an archive.");
    ZipReader zip;
    EXPECT_EQ(zip.Open(Path(L"a.zip")), DWORD(ERROR_BAD_FORMAT));
    // A missing file is reported as not found, apart from a bad format.
    EXPECT_EQ(zip.Open(Path(L"missing.zip")), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(ZipReaderTest, NamesThatLeaveTheDestinationRefuseTheWholeArchive) {
    for (const char* name : {"../evil.txt", "a/../../evil.txt", "a\\..\\..\\evil.txt", "/abs.txt", "\\abs.txt",
                             "C:/evil.txt", "C:evil.txt", "a/. ./evil.txt", "a/.../evil.txt", "a/b:stream",
                             "NUL", "con.txt", "a/com1.log", "tab\there", ""}) {
        SCOPED_TRACE(name);
        ZipReader zip;
        // Each bad name sits beside a good one, and Open must refuse with ERROR_INVALID_NAME, so
        // no entry is written, the good one included.
        EXPECT_EQ(OpenZip(zip, {{"fine.txt", "fine"}, {name, "evil"}}), DWORD(ERROR_INVALID_NAME));
    }
    // Listing counts a.zip and the empty out folder, so nothing was extracted anywhere in the test
    // folder.
    EXPECT_TRUE(Listing(m_dir).size() == 2);  // a.zip and out\, nothing else
}

TEST_F(ZipReaderTest, WhatCannotBeExtractedIsRefused) {
    const struct {
        const char* what;
        uint16_t method, flags;
    } cases[] = {
        {"another method", 12, 0},
        {"encrypted", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipReader zip;
        // Method 12 is neither deflate nor stored, and flag bit 0 marks the entry as encrypted;
        // Open must refuse either with ERROR_NOT_SUPPORTED.
        Item item{"f.txt", "data", c.method, c.flags};
        EXPECT_EQ(OpenZip(zip, {item}), DWORD(ERROR_NOT_SUPPORTED));
    }
}

TEST_F(ZipReaderTest, AReadOnlyOrDirectoryTargetIsNotReplaced) {
    // An existing folder named like a file entry and a read-only file are the two targets that
    // cannot be replaced.
    CreateDirectoryW(Path(L"out\\taken").c_str(), nullptr);
    Write(Path(L"out\\ro.txt"), "old");
    SetFileAttributesW(Path(L"out\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ZipReader zip;
    // taken/inside.txt shows that the existing folder still takes entries under it.
    ASSERT_EQ(OpenZip(zip, {{"taken", "file"}, {"ro.txt", "new"}, {"taken/inside.txt", "in"}}), 0u);
    DWORD error;
    // Two entries fail, taken and ro.txt, and ERROR_ACCESS_DENIED is the error left in error.
    EXPECT_EQ(ExtractAll(zip, error), 2u);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Read(Path(L"out\\ro.txt")), "old");
    EXPECT_EQ(Listing(Path(L"out")), (std::vector<std::wstring>{L"ro.txt", L"taken\\", L"taken\\inside.txt"}));
}

}  // namespace
}  // namespace brm
