/*
 * Runs kelmarn-publish from the build's binary folder as a child process, with its output captured
 * in a scratch log. publishRelease builds the --release and --out arguments, adds the extra
 * options, and asserts a zero exit code.
 */
#include "ReleasePublisher.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace kelmarn::test {

int runPublisher(const std::vector<std::string>& args, std::string* output) {
    TempDir scratch;
    const std::string log = scratch / "publish.log";
    ChildProcess child;
    if (!child.start(std::string(KELMARN_BIN_DIR) + "/kelmarn-publish", args, "", {}, log)) return -1;
    const int code = child.wait(std::chrono::minutes(5));
    // A negative code means the publisher did not end within five minutes, so it is killed rather
    // than left running.
    if (code < 0) child.kill();
    if (output) {
        *output = readFile(log);
        // The Windows build of the publisher writes its output in text mode (CR LF).
        for (size_t cr; (cr = output->find("\r\n")) != std::string::npos;) output->erase(cr, 1);
    }
    return code;
}

void publishRelease(const std::string& releaseDir, const std::string& docRoot,
                    const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--release", releaseDir, "--out", docRoot};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string output;
    const int code = runPublisher(args, &output);
    // A failing ASSERT_EQ returns only from publishRelease, not from the calling test.
    ASSERT_EQ(code, 0) << output;
}

}  // namespace kelmarn::test
