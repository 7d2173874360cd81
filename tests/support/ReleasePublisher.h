// Runs the operator's release publisher (kelmarn-publish from this build) for tests
// that need a real release on a real server.
#pragma once

#include <string>
#include <vector>

namespace kelmarn::test {

// Exit code of kelmarn-publish with these arguments (-1 when it did not run or end);
// its stdout and stderr in *output when given.
int runPublisher(const std::vector<std::string>& args, std::string* output = nullptr);

// Publishes `releaseDir` into `docRoot` (manifest2.json and f/), plus extra options.
// Fails the current test with the publisher's output when it does not succeed.
void publishRelease(const std::string& releaseDir, const std::string& docRoot,
                    const std::vector<std::string>& extraArgs = {});

}  // namespace kelmarn::test
