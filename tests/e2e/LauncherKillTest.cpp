// The launcher killed with SIGKILL at the moments that matter during a patch, then run
// again: every game file must end up matching its digest, and the state cache must
// never vouch for bytes that are not there.
#include "e2e/LauncherInstall.h"

#include <csignal>
#include <filesystem>

#include "PatchCore/PatchState.h"
#include "Platform/FileSystem.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"

using namespace kelmarn::test;
namespace fs = std::filesystem;

namespace {

constexpr int kSmallFiles = 12;

std::vector<std::string> temporaryFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() == ".tmp" || e.path().extension() == ".new" || e.path().extension() == ".dl")
            found.push_back(e.path().string());
    }
    return found;
}

class LauncherKillTest : public ::testing::Test, protected PatchServer {
protected:
    void SetUp() override {
        ASSERT_GT(buildPatchPort(), 0) << "configure with scripts/configure-test-build";
        writeRelease(1);
        ASSERT_TRUE(publishAndServe());
    }

    // Release `version`: the stand-in game, small files in folders and one larger file.
    void writeRelease(int version) {
        writeFile(release / "kelmarn.exe", kStandInGame);
        for (int i = 0; i < kSmallFiles; ++i) {
            writeFile(release / ("data/part" + std::to_string(i) + ".dat"),
                      patternBytes(20000 + 997 * i, static_cast<uint32_t>(100 * version + i)));
        }
        writeFile(release / "data/world.pak", patternBytes(3 << 20, static_cast<uint32_t>(version)));
    }

    std::vector<std::string> releaseFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(release.path())) {
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), release.path()).generic_string());
        }
        return names;
    }

    // Killed by the strace injection at the `when`-th call of `syscall` on one thread.
    void runKilledAt(const std::string& syscall, int when) {
        ChildProcess process;
        ASSERT_TRUE(install.startUnder(process, {"/usr/bin/strace", "-f", "-qq", "-o", install.root / "strace.txt",
                                                 "-e", "trace=" + syscall, "-e",
                                                 "inject=" + syscall + ":signal=SIGKILL:when=" + std::to_string(when)}));
        ASSERT_EQ(process.wait(std::chrono::seconds(120)), 128 + SIGKILL) << install.log();
        trace = readFile(install.root / "strace.txt");
    }

    // The traced call that the kill cut short (it never returned). When other threads
    // interleave, strace splits it into "<unfinished ...>" and "<... resumed>" lines.
    std::string killedCall() const {
        const size_t end = trace.find(" = ?");
        if (end == std::string::npos) return std::string();
        const size_t lineStart = trace.rfind('\n', end) == std::string::npos ? 0 : trace.rfind('\n', end) + 1;
        const std::string line = trace.substr(lineStart, end - lineStart);
        if (line.find(" resumed>") == std::string::npos) return line;
        const std::string pid = line.substr(0, line.find(' ') + 1);
        for (size_t at = trace.rfind("<unfinished ...>", lineStart); at != std::string::npos && at > 0;
             at = trace.rfind("<unfinished ...>", at - 1)) {
            const size_t start = trace.rfind('\n', at) == std::string::npos ? 0 : trace.rfind('\n', at) + 1;
            if (trace.compare(start, pid.size(), pid) == 0) return trace.substr(start, at - start) + line;
        }
        return line;
    }

    void runToTheEnd() {
        ChildProcess process;
        ASSERT_TRUE(install.start(process));
        ASSERT_EQ(process.wait(std::chrono::seconds(120)), 0) << install.log();
    }

    // What a kill may leave: each game file absent, old or new, and a cache whose entries
    // either no longer match the file's size and time or name its true digest.
    void expectNothingCorrupted(const std::map<std::string, std::string>& before) {
        for (const std::string& name : releaseFiles()) {
            const std::string path = install.file(name);
            if (!pathExists(path)) continue;
            const std::string content = readFile(path);
            const auto old = before.find(name);
            EXPECT_TRUE(content == readFile(release / name) || (old != before.end() && content == old->second)) << name;
        }
        for (const auto& [path, entry] : kelmarn::patchcore::loadPatchState(install.game())) {
            const std::string disk = install.file(path);
            const kelmarn::platform::FileInfo info = kelmarn::platform::statPath(disk);
            if (info.exists && info.size == entry.size && info.mtimeNs == entry.lastWriteTime) {
                EXPECT_EQ(entry.sha256, sha256Hex(readFile(disk))) << path;
            }
        }
    }

    void expectHealed() {
        for (const std::string& name : releaseFiles()) EXPECT_EQ(readFile(install.file(name)), readFile(release / name)) << name;
        const auto state = kelmarn::patchcore::loadPatchState(install.game());
        EXPECT_EQ(state.size(), releaseFiles().size());
        for (const auto& [path, entry] : state) EXPECT_EQ(entry.sha256, sha256Hex(readFile(install.file(path)))) << path;
        EXPECT_EQ(temporaryFiles(install.game()), std::vector<std::string>());
    }

    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : releaseFiles()) files[name] = readFile(install.file(name));
        return files;
    }

    LauncherInstall install;
    std::string trace;
};

TEST_F(LauncherKillTest, KilledWhileDownloading) {
    // The objects come from a server that sends part of each body and then stalls.
    FaultServer stalling;
    ASSERT_TRUE(stalling.start(docRoot.path()));
    publish({"--cdn", stalling.baseUrl("stall")});
    ChildProcess process;
    ASSERT_TRUE(install.start(process));
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& tmp : temporaryFiles(install.game())) {
            if (fileSizeOf(tmp) > 0) return true;
        }
        return false;
    })) << install.log();
    process.kill();
    process.wait();
    expectNothingCorrupted({});

    publish();
    runToTheEnd();
    expectHealed();
}

TEST_F(LauncherKillTest, KilledAroundTheMovesIntoPlaceAndTheCacheSave) {
    // On the patch thread: rename 1 keeps the manifest, renames 2.. move verified files
    // into place, the last one replaces the state cache.
    const int changed = static_cast<int>(releaseFiles().size()) - 1;  // the game executable stays the same
    const struct {
        const char* moment;
        const char* syscall;
        int when;
        const char* call;  // what the killed call was doing
    } cases[] = {
        {"between verifying the first file and moving it", "rename", 2, ".tmp\", \""},
        {"halfway through the moves", "rename", 2 + changed / 2, ".tmp\", \""},
        {"before the new cache is flushed", "fdatasync", 2, "fdatasync("},
        {"before the new cache takes its name", "rename", 2 + changed, "patch_state.txt.new\", \"./patch_state.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        // Every case starts from an installed release 1 and its cache, then patches to release 2.
        fs::remove_all(install.game());
        fs::create_directories(install.game());
        fs::copy_file(std::string(KELMARN_BIN_DIR) + "/KelmarnLauncher", install.launcher);
        writeFile(install.file("launcher_debug.txt"), "");
        writeRelease(1);
        publish();
        runToTheEnd();
        const std::map<std::string, std::string> before = snapshot();
        const std::string cacheBefore = readFile(install.file("patch_state.txt"));

        writeRelease(2);
        publish();
        runKilledAt(c.syscall, c.when);
        EXPECT_NE(killedCall().find(c.call), std::string::npos) << killedCall();
        expectNothingCorrupted(before);
        if (std::string(c.syscall) == "fdatasync" || c.when == 2 + changed) {
            EXPECT_EQ(readFile(install.file("patch_state.txt")), cacheBefore);  // the old cache, whole
        }

        runToTheEnd();
        expectHealed();
    }
}

}  // namespace
