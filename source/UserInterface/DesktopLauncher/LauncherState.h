// The process-wide launcher state shared by the window thread and the patch worker.
// No lock guards it: fields crossing threads are atomics; the plain ones are either
// confined to the window thread or written by the worker before its final atomic
// stores and read on the window thread only after it has seen them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Window.h"

namespace kelmarn::desktop {

enum ProgressPhase : int32_t {
    PhaseCheck = 0,
    PhaseDown = 1,
    PhaseReady = 2,
};

struct LauncherState {
    std::atomic<float> progressFraction{0.0f};
    std::atomic<int32_t> progressPhase{PhaseCheck};
    std::atomic<bool> patchDone{false};
    std::atomic<bool> patchRunning{false};
    std::atomic<bool> playAfterPatch{false};
    std::atomic<bool> selfUpdated{false};

    bool patchDoneSent = false;   // window thread only
    uint32_t lastCheckTick = 0;   // worker writes before patchDone; read once patchRunning is clear
    std::string gameExeName;      // as lastCheckTick
    std::vector<int> gameProcesses;  // window thread only: process ids of running game instances
    std::thread workerThread;        // window thread only

    // Read once by the worker after a self-update, cleared by the window thread before
    // it waits for or leaves the worker; atomic because the two may overlap.
    std::atomic<platform::WindowHandle> mainWindow{nullptr};
};

// The single instance. It is never destroyed, so a worker left running at the end of
// the process never meets a destroyed state.
LauncherState& launcherState();

// Back to the start values, joining a finished worker first. Only while no worker runs.
void resetLauncherState();

// The executable's path as it was when the launcher started. After a self-update has
// renamed the running file the system reports the new place, so the start path is kept.
std::string runningLauncherPath();
void setRunningLauncherPath(const std::string& path);

// The file-name part of runningLauncherPath (the whole path without a separator).
std::string launcherFileName();
// The folder of runningLauncherPath, "." without a separator.
std::string launcherFolder();

// Milliseconds of the system tick counter, wrapping at 2^32; replaceable for tests.
using TickSource = uint32_t (*)();
uint32_t currentTick();
// nullptr restores the system tick counter.
void setTickSource(TickSource source);

}  // namespace kelmarn::desktop
