// Allocating and freeing the text blocks of properties and elements.
#include "objects/StringBlock.h"
#include "base/CopyChars.h"
#include "base/SmallBlocks.h"

namespace brm {

// Capacity counts the terminator, and text[1] already holds one character: a length of 5 gives
// capacity 6 and BytesFor(6) bytes. A length above 0 keeps capacity 0 free to mark the shared
// empty block.
StringBlock* AllocStringBlock(const Char* text, size_t length) {
    auto* block = static_cast<StringBlock*>(AllocBlock(StringBlock::BytesFor(length + 1)));
    if (!block)
        return nullptr;
    block->capacity = static_cast<uint32_t>(length + 1);
    block->length = static_cast<uint32_t>(length);
    CopyChars(block->text, text, length);
    block->text[length] = L'\0';
    return block;
}

// Null and the shared empty block (capacity 0) are left alone; any other block goes back to the
// pool at the size it was allocated with.
void FreeStringBlock(StringBlock* block) {
    if (block && block->capacity)
        FreeBlockOf(block, StringBlock::BytesFor(block->capacity));
}

}  // namespace brm
