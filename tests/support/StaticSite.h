// A folder served over HTTPS for a whole test suite: by nginx, and by the fault server
// for what nginx cannot do. A fixture makes it in SetUpTestSuite (files and nginx
// directives first, then start) and drops it in TearDownTestSuite.
#pragma once

#include <filesystem>
#include <string>

#include "FaultServer.h"
#include "NginxServer.h"
#include "TestSupport.h"

namespace kelmarn::test {

class StaticSite {
public:
    StaticSite() : www_(root_ / "www"), nginx(www_) { std::filesystem::create_directories(www_); }
    StaticSite(const StaticSite&) = delete;
    StaticSite& operator=(const StaticSite&) = delete;

    // The served folder, and paths in it.
    const std::string& www() const { return www_; }
    std::string operator/(const std::string& name) const { return www_ + "/" + name; }

    bool start(bool withFaultServer = false) { return nginx.start() && (!withFaultServer || faults.start(www_)); }

private:
    TempDir root_;  // the served folder; beside it what the servers write about themselves
    std::string www_;

public:
    NginxServer nginx;
    FaultServer faults;
};

}  // namespace kelmarn::test
