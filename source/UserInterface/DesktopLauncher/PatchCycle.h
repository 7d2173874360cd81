// The patch cycle: one worker thread at a time reads the manifest, lets the launcher
// replace itself, and brings the game files up to date. The worker reports only
// through the atomic fields of LauncherState.
#pragma once

#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"

namespace kelmarn::desktop {

inline constexpr const char kNoPatchMarker[] = "nopatch";

// Window thread. Does nothing while a cycle or a game runs.
void startPatchCycle(bool repair);
// The body of the worker thread.
void patchWorker(bool repair);
// The progress callback of the patch run and the self-update download (worker thread):
// keeps the highest fraction of the cycle, takes the phase from this report's fraction.
void onPatchProgress(const char* status, float fraction);

// The three steps of a cycle, replaceable so that tests can run cycles without a server
// and control how long they take. Set only while no worker runs.
struct PatchCycleSteps {
    patchcore::Manifest (*loadManifest)(const std::string& rootDir) = nullptr;
    bool (*selfUpdate)(const patchcore::Manifest& manifest) = nullptr;
    patchcore::PatchResult (*runPatch)(const patchcore::Manifest& manifest,
                                       const patchcore::PatchOptions& options) = nullptr;
};
// A null member keeps the real step.
void setPatchCycleSteps(const PatchCycleSteps& steps);

}  // namespace kelmarn::desktop
