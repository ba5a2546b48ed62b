// Interned property names: one counted copy of each spelling, in a hash table of its own.
#include "objects/PropertyNames.h"
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include "base/SmallBlocks.h"

namespace brm {

namespace {

// Interns property names so each distinct spelling is stored once, with a reference count, in a
// chained hash table that grows by doubling. AcquireName hashes the text and either returns an
// existing block's text with its count raised or adds a new block. Callers hold only the text
// pointer, and BlockOf steps back from it to the block header. ReleaseName unlinks and frees a
// block once its count drops to zero.
struct NameBlock {
    NameBlock* next;  // in the bucket
    uint32_t refs;
    uint32_t hash;
    uint32_t length;
    Char text[1];
};

struct NameTable {
    NameBlock** buckets = nullptr;
    uint32_t mask = 0;  // bucket count - 1
    uint32_t count = 0;
};
NameTable s_names;

// sizeof(NameBlock) already includes one Char of text, which holds the terminator, so adding
// length more Chars fits the whole spelling.
inline size_t NameBytes(size_t length) { return sizeof(NameBlock) + length * sizeof(Char); }

inline NameBlock* BlockOf(const Char* text) {
    return reinterpret_cast<NameBlock*>(reinterpret_cast<char*>(const_cast<Char*>(text)) - offsetof(NameBlock, text));
}

bool GrowNames() {
    // Doubling keeps the size a power of two so that hash & mask picks a bucket. Blocks are
    // relinked using their stored hash, not rehashed or copied.
    uint32_t size = s_names.buckets ? (s_names.mask + 1) * 2 : 64;
    auto** buckets = static_cast<NameBlock**>(calloc(size, sizeof(NameBlock*)));
    if (!buckets)
        return false;
    for (uint32_t i = 0; s_names.buckets && i <= s_names.mask; ++i) {
        for (NameBlock* b = s_names.buckets[i]; b;) {
            NameBlock* next = b->next;
            NameBlock*& head = buckets[b->hash & (size - 1)];
            b->next = head;
            head = b;
            b = next;
        }
    }
    free(s_names.buckets);
    s_names.buckets = buckets;
    s_names.mask = size - 1;
    return true;
}

// Names are short: comparing here beats a call into the C library.
inline bool SameText(const Char* a, const Char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

}  // namespace

Char* AcquireName(const Char* name) {
    uint32_t hash = 2166136261u;
    size_t length = 0;
    for (; name[length]; ++length)
        hash = (hash ^ name[length]) * 16777619u;
    if (s_names.buckets) {
        for (NameBlock* b = s_names.buckets[hash & s_names.mask]; b; b = b->next) {
            if (b->hash == hash && b->length == length && SameText(b->text, name, length)) {
                ++b->refs;
                return b->text;
            }
        }
    }
    // With no table yet, count 0 >= mask 0 triggers the first growth to 64 buckets. After that,
    // the table grows when count reaches the bucket count minus one, for example 63 of 64.
    if (s_names.count >= s_names.mask && !GrowNames())
        return nullptr;
    auto* b = static_cast<NameBlock*>(AllocBlock(NameBytes(length)));
    if (!b)
        return nullptr;
    b->refs = 1;
    b->hash = hash;
    b->length = static_cast<uint32_t>(length);
    wmemcpy(b->text, name, length + 1);
    NameBlock*& head = s_names.buckets[hash & s_names.mask];
    b->next = head;
    head = b;
    ++s_names.count;
    return b->text;
}

// Raises the count of text already returned by AcquireName, skipping the hash and lookup.
Char* AcquireSharedName(Char* shared) {
    ++BlockOf(shared)->refs;
    return shared;
}

void ReleaseName(Char* text) {
    NameBlock* b = BlockOf(text);
    if (--b->refs)
        return;
    // The loop has no end test because a block always sits in the bucket its stored hash selects
    // under the current mask.
    for (NameBlock** link = &s_names.buckets[b->hash & s_names.mask];; link = &(*link)->next) {
        if (*link == b) {
            *link = b->next;
            break;
        }
    }
    --s_names.count;
    FreeBlockOf(b, NameBytes(b->length));
}


}  // namespace brm
