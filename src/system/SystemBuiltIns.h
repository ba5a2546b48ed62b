// The list of the built-in functions and variables implemented in system/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

// Routines of this folder whose concept has no header of its own to declare them in.
FResult BifFileAppend(ValueToken& data, Opt<const Char*> file, Opt<const Char*> options);  // system/FileAppend.cpp
FResult BifFileOpen(ValueToken& file, ValueToken& flags, Opt<ValueToken*> encoding, ValueRet ret);  // system/FileObject.cpp
FResult BifFileRead(const Char* file, Opt<const Char*> options, ValueRet ret);                   // system/FileRead.cpp
FResult BifSendMessage(uint32_t message, Opt<ValueToken*> wParam, Opt<ValueToken*> lParam, Opt<ValueToken*> control,
                       Opt<ValueToken*> winTitle, Opt<const Char*> winText, Opt<const Char*> excludeTitle,
                       Opt<const Char*> excludeText, Opt<int64_t> timeout, ValueRet ret);  // system/WindowMessages.cpp
FResult BifPostMessage(uint32_t message, Opt<ValueToken*> wParam, Opt<ValueToken*> lParam, Opt<ValueToken*> control,
                       Opt<ValueToken*> winTitle, Opt<const Char*> winText, Opt<const Char*> excludeTitle,
                       Opt<const Char*> excludeText);  // system/WindowMessages.cpp

// The folder's list for the binder.
BuiltInList SystemBuiltIns();

}  // namespace brm
