// The launcher replacing its own executable when the manifest names another build.
#pragma once

#include "PatchCore/Manifest.h"

namespace kelmarn::desktop {

// Worker thread, inside a cycle. True when the new build is in place and has been
// started with "--updated" (the caller then closes the launcher); false otherwise,
// always with a launcher under its own name.
bool selfUpdate(const patchcore::Manifest& manifest);

}  // namespace kelmarn::desktop
