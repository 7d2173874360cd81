// A folder served over HTTPS for a whole test suite: by nginx, and by the fault server
// for what nginx cannot do. A fixture makes it in SetUpTestSuite (files and nginx
// directives first, then start) and drops it in TearDownTestSuite.
#pragma once

#include <string>

#include "FaultServer.h"
#include "NginxServer.h"
#include "TestSupport.h"

namespace kelmarn::test {

class StaticSite {
public:
    StaticSite() = default;
    StaticSite(const StaticSite&) = delete;
    StaticSite& operator=(const StaticSite&) = delete;

    // The served folder, and paths in it.
    const std::string& www() const { return www_.path(); }
    std::string operator/(const std::string& name) const { return www_ / name; }

    bool start(bool withFaultServer = false) { return nginx.start() && (!withFaultServer || faults.start(www())); }

private:
    TempDir www_;  // made before the servers, gone after them

public:
    NginxServer nginx{www_.path()};
    FaultServer faults;
};

}  // namespace kelmarn::test
