// Process-wide settings a test changes for one scope and gets back when the scope ends,
// also when a failed assertion ends the test early, so that nothing leaks into the next.
#pragma once

#include <string>

#include "DesktopLauncher/LauncherState.h"
#include "PatchCore/ContentObjects.h"
#include "Platform/Process.h"

namespace kelmarn::test {

// Where manifests and objects are fetched from.
class PatchBaseUrlOverride {
public:
    explicit PatchBaseUrlOverride(const std::string& url) : saved_(patchcore::patchBaseUrl()) {
        patchcore::overridePatchBaseUrl(url);
    }
    ~PatchBaseUrlOverride() { patchcore::overridePatchBaseUrl(saved_); }
    PatchBaseUrlOverride(const PatchBaseUrlOverride&) = delete;
    PatchBaseUrlOverride& operator=(const PatchBaseUrlOverride&) = delete;

private:
    std::string saved_;
};

// The working directory; ok() tells whether the change took.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& folder)
        : saved_(platform::currentDirectory()), ok_(platform::setCurrentDirectory(folder)) {}
    ~WorkingDirectory() { platform::setCurrentDirectory(saved_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

// The path the launcher believes it runs from.
class RunningLauncherPath {
public:
    explicit RunningLauncherPath(const std::string& path) : saved_(desktop::runningLauncherPath()) {
        desktop::setRunningLauncherPath(path);
    }
    ~RunningLauncherPath() { desktop::setRunningLauncherPath(saved_); }
    RunningLauncherPath(const RunningLauncherPath&) = delete;
    RunningLauncherPath& operator=(const RunningLauncherPath&) = delete;

private:
    std::string saved_;
};

}  // namespace kelmarn::test
