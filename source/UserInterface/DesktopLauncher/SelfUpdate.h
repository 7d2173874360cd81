// The launcher replacing its own executable when the manifest names another build.
#pragma once

#include "PatchCore/Manifest.h"

namespace kelmarn::desktop {

// Worker thread, inside a cycle. True when the new build is in place and has been
// started with "--updated" (the caller then closes the launcher); false otherwise,
// always with a launcher under its own name.
bool selfUpdate(const patchcore::Manifest& manifest);

// Steps of the swap, in order, for tests that stop a launcher between them:
// "downloaded" (the new build lies beside the running one), "mode" (it has the running
// build's permissions), "kept" (the running build is also under the ".old" name),
// "replaced" (the new build is under the launcher's name, not started yet).
using SelfUpdateStepHook = void (*)(const char* step);
// nullptr: no hook (the default).
void setSelfUpdateStepHook(SelfUpdateStepHook hook);

}  // namespace kelmarn::desktop
