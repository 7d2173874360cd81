// Process-level services: own executable path, working directory, tick count,
// environment, child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmarn::platform {

// Full path of the running executable, however long it is; empty when it cannot be read.
std::string modulePath();

bool setCurrentDirectory(const std::string& dir);
std::string currentDirectory();

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tickCount();

// Puts the calling thread's work behind the window's and its page's: for background
// work (the patch cycle) that would otherwise take the processor from the page while it
// starts. Linux: a higher nice value for this thread only, which the threads it starts
// afterwards inherit. Windows: a below-normal priority for this thread. False when the
// system refused; the work then goes on as it is.
bool lowerThreadPriority();

// Empty when the variable is unset.
std::string environmentVariable(const char* name);

// The command line as one string: the arguments after the program name joined by single spaces.
std::string joinCommandLine(int argc, char** argv);

// Code of the last failed system call on this thread.
unsigned long lastErrorCode();

struct SpawnResult {
    bool ok = false;
    int pid = 0;
    unsigned long error = 0;
};

// Starts `path` with the given argument vector (argv[0] included) in the current
// directory and environment; does not wait. The new process starts a session of its
// own (a signal to the launcher's terminal or process group does not reach it) and
// holds none of the launcher's descriptors but 0, 1 and 2. Gives the owner the run bit
// first when `makeExecutable` is set, since downloaded files carry no permission bits.
SpawnResult spawnProcess(const std::string& path, const std::vector<std::string>& argv, bool makeExecutable);

enum class ProcessPoll {
    Running,
    Ended,
    Failed,  // the test failed this time; it may work next time
    Gone,    // the process is no child of ours any more (already reaped elsewhere): its status is lost
};
// Zero-time test of a child started by spawnProcess; Ended reaps it.
ProcessPoll pollProcess(int pid);

}  // namespace kelmarn::platform
