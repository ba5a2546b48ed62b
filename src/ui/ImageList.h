// ImageList: the system image lists scripts make for ListView and TreeView controls (IL_Create, IL_Add,
// IL_Destroy), and SetImageList of those controls.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

FResult BifIL_Create(Opt<int32_t> initialCount, Opt<int32_t> growCount, Opt<bool> largeIcons, ValueRet ret);
FResult BifIL_Add(int64_t imageList, const Char* file, Opt<int64_t> iconNumberOrMask, Opt<bool> resize, ValueRet ret);
FResult BifIL_Destroy(int64_t imageList, ValueRet ret);

// SetImageList of a ListView or TreeView (the control as `self`), for their member tables.
Status SetImageListMember(IObject* self, CallResult& result, int identity, int invokeKind, ValueToken** params,
                          int paramCount);

}  // namespace brm
