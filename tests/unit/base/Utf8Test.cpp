// Bulk UTF-8 decoding: the same units as the system's conversion for well-formed text of every sequence
// length at every alignment, and a refusal (never a write past the room it was given) for the rest.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "base/Utf8.h"

using namespace brm;

namespace {

std::wstring SystemDecode(const std::string& bytes) {
    std::vector<wchar_t> out(bytes.size() + 1);
    int n = bytes.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), out.data(), int(out.size()));
    return std::wstring(out.data(), size_t(n > 0 ? n : 0));
}

// Decodes into a buffer of as many units as bytes with guard units after it, which must stay untouched.
size_t Decode(const std::string& bytes, std::wstring& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t bound = bytes.size();
    std::vector<wchar_t> buffer(bound + 8, L'#');
    size_t n = DecodeUtf8(p, bytes.size(), buffer.data());
    for (size_t i = bound; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "wrote past the bound";
    if (n != SIZE_MAX) out.assign(buffer.data(), n);
    return n;
}

}  // namespace

TEST(Utf8, WellFormedTextDecodesAsTheSystemDoesAtEveryAlignment) {
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xDF\xBF", "\xEF\xBF\xBF",
                                  "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80", std::string(1, '\0'), "\n"};
    for (size_t lead = 0; lead < 20; ++lead) {
        for (const auto& piece : pieces) {
            // ASCII runs around the piece put it at each position of a sixteen-byte stride.
            std::string text = std::string(lead, 'x') + piece + std::string(33, 'y') + piece + piece;
            std::wstring got;
            ASSERT_NE(Decode(text, got), SIZE_MAX) << lead;
            EXPECT_EQ(got, SystemDecode(text)) << lead;
        }
    }
    std::wstring empty;
    EXPECT_EQ(Decode("", empty), 0u);
}

TEST(Utf8, EverySequenceTheStrictRulesRefuseIsLeftToTheSystem) {
    const std::string refused[] = {
        "\x80",              // a continuation byte alone
        "\xC0\xAF",          // overlong two-byte form
        "\xC1\xBF",          // overlong two-byte form
        "\xE0\x80\xAF",      // overlong three-byte form
        "\xF0\x80\x80\xAF",  // overlong four-byte form
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80", "\xFF",
        "\xC3\x28",          // cut by an ASCII byte
        "\xE2\x82",          // cut by the end
        "\xF0\x9F\x98",      // cut by the end
    };
    for (const auto& bad : refused) {
        for (size_t lead : {size_t(0), size_t(5), size_t(16), size_t(31)}) {
            std::string text = std::string(lead, 'x') + bad + "tail";
            std::wstring got;
            EXPECT_EQ(Decode(text, got), SIZE_MAX) << lead;
        }
    }
}
