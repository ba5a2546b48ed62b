// CallResult's text and end of life: it owns its heap text and its Object value (see ValueToken.h).
#include "expr/ValueToken.h"
#include <cstdlib>
#include <cwchar>
#include "exec/Raise.h"
#include "objects/IObject.h"

namespace brm {

void CallResult::Release() {
    if (memToFree)
        free(memToFree);
    if (value.symbol == SymObject && value.object)
        value.object->Release();  // owned: a result's object (ValueToken.h says when)
}

Status CallResult::SetText(const Char* text, size_t length) {
    Char* target = buffer;
    Char* older = nullptr;  // a heap text set before, which text may lie in: freed once copied
    if (length >= static_cast<size_t>(kScratchChars)) {
        target = static_cast<Char*>(malloc((length + 1) * sizeof(Char)));
        if (!target)
            return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        older = memToFree;
        memToFree = target;
    }
    if (text != target)
        wmemmove(target, text, length);
    target[length] = L'\0';
    value.SetString(target, static_cast<int32_t>(length));
    free(older);
    return Status::Ok;
}

}  // namespace brm
