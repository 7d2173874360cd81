// The code of the last failed system call, per thread, behind platform::lastErrorCode.
#pragma once

namespace kelmarn::platform {

void recordLastError(int code);

}  // namespace kelmarn::platform
