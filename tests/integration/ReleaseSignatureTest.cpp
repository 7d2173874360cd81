// Signed releases against nginx and the real publisher: what a launcher with release
// keys accepts, what it refuses (keeping the cached copy and the game folder as they
// were), how it treats its cached copy, and the publisher's keys and signatures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "PatchCore/ReleaseSignature.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
using namespace kelmarn::patchcore;
namespace fs = std::filesystem;

namespace {

// The messages of the patch engine's error lines, without time and source position
// (the download layer logs its own lines beside them).
std::vector<std::string> errorMessages(const std::string& log) {
    // Collects the PatchCore error lines from captured stderr; for example "… ERR [src.cpp:4]
    // [PatchCore] manifest2 …" yields "[PatchCore] manifest2 …", while lines from other sources or
    // other levels are skipped.
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        // When " ERR [" is missing, close is npos too, so the line is skipped without a second
        // search.
        const size_t level = line.find(" ERR [");
        const size_t close = level == std::string::npos ? level : line.find("] ", level);
        // Twelve is the length of "[PatchCore] " including its trailing space, so only messages
        // tagged with that prefix match.
        if (close != std::string::npos && line.compare(close + 2, 12, "[PatchCore] ") == 0) {
            messages.push_back(line.substr(close + 2));
        }
        // For a final line with no newline, end equals log.size(), so start ends up past the end
        // and the loop stops.
        start = end + 1;
    }
    return messages;
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    // Keys are generic relative paths such as "data/a.bin", so two snapshots of the same layout
    // compare equal whatever the temp folder is.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files[e.path().lexically_relative(dir).generic_string()] = readFile(e.path().string());
    }
    return files;
}

// The first line of keygen's output is the hex public key, and the same text is later passed to
// overrideReleaseKeys.
std::string publicKeyFromKeygen(const std::string& keyFile) {
    std::string output;
    EXPECT_EQ(runPublisher({"keygen", keyFile}, &output), 0) << output;
    return output.substr(0, output.find('\n'));
}

// Hex-decodes the first line of the key file into the raw private key bytes that signRelease and
// publicKeyOf take.
std::string privateKeyOf(const std::string& keyFile) {
    std::string key;
    std::string text = readFile(keyFile);
    fromHex(text.substr(0, text.find('\n')), &key);
    return key;
}

class ReleaseSignatureTest : public ::testing::Test {
protected:
    // Builds one served tree shared by every test: v9, v10, v10-again, v11 and by-b are the same
    // files published with different serials, keys or validity, and v11 and by-b carry the changed
    // data/a.bin.
    static void SetUpTestSuite() {
        dir = new TempDir();
        keyA = *dir / "a.key";
        keyB = *dir / "b.key";
        pubA = publicKeyFromKeygen(keyA);
        pubB = publicKeyFromKeygen(keyB);
        const std::string release = *dir / "release";
        writeFile(release + "/kelmarn.exe", "game");
        writeFile(release + "/data/a.bin", "first");
        const std::string www = *dir / "www";
        auto publish = [&](const char* folder, const std::string& key, const char* serial, const char* days) {
            publishRelease(release, www + "/" + folder,
                           {"--version", folder, "--sign-key", key, "--serial", serial, "--valid-days", days});
        };
        publish("v9", keyA, "9", "30");
        publish("v10", keyA, "10", "30");
        // The 31 valid days give a different expiry, so the bytes differ from v10 while the serial
        // stays 10.
        publish("v10-again", keyA, "10", "31");  // same serial, other bytes
        writeFile(release + "/data/a.bin", "second");
        publish("v11", keyA, "11", "30");
        publish("by-b", keyB, "11", "30");

        // A copy of v11 with one byte changed, one without its signature, and one whose
        // expiry lies in the past, signed with the right key.
        const std::string v11 = readFile(www + "/v11/manifest2.json");
        const std::string sig11 = readFile(www + "/v11/manifest2.json.sig");
        std::string changed = v11;
        // Index 3 past the opening quote of "v11" is the second '1', so the version becomes "v12":
        // one byte changed under v11's original signature.
        changed[changed.find("\"v11\"") + 3] = '2';
        writeFile(www + "/changed/manifest2.json", changed);
        writeFile(www + "/changed/manifest2.json.sig", sig11);
        writeFile(www + "/unsigned/manifest2.json", v11);
        const Manifest parsed = parseManifestText(v11);
        std::string expired = v11;
        const std::string stamp = std::to_string(parsed.expires);
        // Replaces the first occurrence of the expiry stamp; with 30 valid days, moving it back 40
        // days (40 × 86400 seconds) puts it about ten days in the past.
        expired.replace(expired.find(stamp), stamp.size(), std::to_string(parsed.expires - 40 * 86400));
        writeFile(www + "/expired/manifest2.json", expired);
        // Re-signing with keyA makes the signature valid, so expiry is the only thing that can
        // cause a refusal.
        writeFile(www + "/expired/manifest2.json.sig", signRelease(privateKeyOf(keyA), expired));

        nginx = new NginxServer(www);
        ASSERT_TRUE(nginx->start());
    }
    static void TearDownTestSuite() {
        // The server is deleted before dir because it serves files from dir's www folder.
        delete nginx;
        delete dir;
        overrideReleaseKeys("");
    }
    // Each test starts trusting only keyA, so by-b counts as signed with an unknown key unless a
    // test installs both keys.
    void SetUp() override { ASSERT_TRUE(overrideReleaseKeys(pubA)); }
    void TearDown() override {
        // Download threads are joined before the keys are cleared, so no fetch still running sees
        // the key change.
        kelmarn::http::joinDownloadThreads();
        overrideReleaseKeys("");
    }

    static std::string served(const std::string& folder, const std::string& name) {
        return readFile(*dir / ("www/" + folder + "/" + name));
    }
    // A game folder that holds the trusted release v10 and its files.
    static void installV10(const TempDir& game) {
        ASSERT_TRUE(writeFile(game / "manifest2.json", served("v10", "manifest2.json")));
        ASSERT_TRUE(writeFile(game / "manifest2.json.sig", served("v10", "manifest2.json.sig")));
        ASSERT_TRUE(writeFile(game / "kelmarn.exe", "game"));
        ASSERT_TRUE(writeFile(game / "data/a.bin", "first"));
    }
    // Each call repoints the launcher at one served release folder and then loads into gameDir,
    // which is where the cached copy and its signature live.
    static Manifest fetchFrom(const std::string& folder, const std::string& gameDir) {
        overridePatchBaseUrl(nginx->baseUrl() + folder + "/");
        return loadManifest(gameDir);
    }

    static TempDir* dir;
    static NginxServer* nginx;
    static std::string keyA, keyB, pubA, pubB;
};
TempDir* ReleaseSignatureTest::dir = nullptr;
NginxServer* ReleaseSignatureTest::nginx = nullptr;
std::string ReleaseSignatureTest::keyA, ReleaseSignatureTest::keyB, ReleaseSignatureTest::pubA,
    ReleaseSignatureTest::pubB;

}  // namespace

TEST_F(ReleaseSignatureTest, AcceptsSignedReleasesAndKeepsTheSignatureBesideTheManifest) {
    TempDir game;
    nginx->clearAccessLog();
    StderrCapture log;
    Manifest m = fetchFrom("v10", game.path());
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.version, "v10");
    EXPECT_EQ(m.serial, 10u);
    EXPECT_EQ(readFile(game / "manifest2.json"), served("v10", "manifest2.json"));
    EXPECT_EQ(readFile(game / "manifest2.json.sig"), served("v10", "manifest2.json.sig"));

    // A newer release, then the same one again (equal serial, identical bytes).
    for (int round = 0; round < 2; ++round) {
        m = fetchFrom("v11", game.path());
        EXPECT_EQ(m.version, "v11");
        EXPECT_EQ(m.serial, 11u);
        EXPECT_EQ(readFile(game / "manifest2.json"), served("v11", "manifest2.json"));
        EXPECT_EQ(readFile(game / "manifest2.json.sig"), served("v11", "manifest2.json.sig"));
    }
    // Only the manifest and its signature may remain, so any leftover temporary download file
    // would raise the count above two.
    EXPECT_EQ(snapshot(game.path()).size(), 2u) << "no download leftovers";
    EXPECT_TRUE(errorMessages(log.text()).empty()) << log.text();

    // The signature is fetched with the same request rules as everything else.
    bool sawSignature = false;
    for (const AccessLogEntry& e : nginx->accessLog()) {
        if (e.uri.find("manifest2.json.sig") == std::string::npos) continue;
        sawSignature = true;
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.userAgent, "KelmarnPatcher/1.0");
        EXPECT_EQ(e.key, "v1");
        EXPECT_FALSE(e.auth.empty());
    }
    EXPECT_TRUE(sawSignature);
}

TEST_F(ReleaseSignatureTest, DuringAKeyRotationEitherBuiltInKeyIsAccepted) {
    // Keys are accepted separated by a space or a comma and in either order, and both spellings
    // must trust the keyB release.
    for (const std::string& keys : {pubA + " " + pubB, pubB + "," + pubA}) {
        ASSERT_TRUE(overrideReleaseKeys(keys));
        TempDir game;
        installV10(game);
        StderrCapture log;
        const Manifest m = fetchFrom("by-b", game.path());
        EXPECT_EQ(m.serial, 11u) << keys;
        EXPECT_EQ(readFile(game / "manifest2.json"), served("by-b", "manifest2.json"));
        EXPECT_TRUE(errorMessages(log.text()).empty()) << log.text();
    }
}

// In every case the launcher must still report ok with the cached v10, leave the folder
// byte-for-byte unchanged and log exactly one PatchCore error whose text starts with the expected
// reason.
TEST_F(ReleaseSignatureTest, RefusesAForgedOldOrExpiredReleaseAndKeepsTheCachedOne) {
    const struct {
        const char* name;
        const char* folder;
        const char* reason;
    } cases[] = {
        {"one byte changed", "changed", "manifest2 reddedildi: imza gecersiz — eldeki kopya kullaniliyor"},
        {"no signature", "unsigned", "manifest2 reddedildi: imza yok (manifest2.json.sig indirilemedi)"},
        {"signed with another key", "by-b", "manifest2 reddedildi: imza gecersiz"},
        {"an older serial replayed", "v9", "manifest2 reddedildi: eski seri numarasi 9 (eldeki 10)"},
        {"the same serial with other bytes", "v10-again", "manifest2 reddedildi: eski seri numarasi 10 (eldeki 10)"},
        {"expired", "expired", "manifest2 reddedildi: suresi dolmus"},
    };
    for (const auto& c : cases) {
        TempDir game;
        installV10(game);
        const auto before = snapshot(game.path());
        StderrCapture log;
        const Manifest m = fetchFrom(c.folder, game.path());
        EXPECT_TRUE(m.ok) << c.name;
        EXPECT_EQ(m.version, "v10") << c.name;
        EXPECT_EQ(snapshot(game.path()), before) << c.name;
        const auto errors = errorMessages(log.text());
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << log.text();
        // Calling rfind with position 0 returns 0 only when the error starts with the prefix, so
        // this is a starts-with check.
        EXPECT_EQ(errors[0].rfind(std::string("[PatchCore] ") + c.reason, 0), 0u) << c.name << "\n" << errors[0];
    }
}

TEST_F(ReleaseSignatureTest, TrustsNoCachedCopyThatItsStoredSignatureDoesNotCover) {
    const struct {
        const char* name;
        bool editManifest;
        bool keepSignature;
    } cases[] = {
        {"edited on disk", true, true},
        {"left by a build without keys", false, false},
    };
    for (const auto& c : cases) {
        TempDir game;
        installV10(game);
        if (c.editManifest) {
            std::string text = readFile(game / "manifest2.json");
            // Turns "v10" into "v12" on disk, so the stored signature no longer covers the cached
            // manifest.
            text[text.find("\"v10\"") + 3] = '2';
            ASSERT_TRUE(writeFile(game / "manifest2.json", text));
        }
        if (!c.keepSignature) fs::remove(game / "manifest2.json.sig");
        const auto before = snapshot(game.path());

        // Offline: nothing to use, so nothing is installed or removed.
        StderrCapture log;
        // A freshly found free port has no listener, so every fetch fails and only the cached copy
        // could be used.
        overridePatchBaseUrl("https://127.0.0.1:" + std::to_string(freeTcpPort()) + "/");
        EXPECT_FALSE(loadManifest(game.path()).ok) << c.name;
        EXPECT_EQ(snapshot(game.path()), before) << c.name;
        const auto errors = errorMessages(log.text());
        // Exactly three error lines are expected; the first and the third are checked by text.
        ASSERT_EQ(errors.size(), 3u) << c.name << "\n" << log.text();
        EXPECT_EQ(errors[0].rfind("[PatchCore] eldeki manifest2 imzasiz/imzasi gecersiz — guvenilmiyor: ", 0), 0u)
            << errors[0];
        EXPECT_EQ(errors[2], "[PatchCore] imzali manifest2 yok — hicbir dosya guncellenmeyecek");

        // Online, a signed release replaces it; there is no serial to compare with.
        const Manifest m = fetchFrom("v9", game.path());
        EXPECT_EQ(m.serial, 9u) << c.name;
        EXPECT_EQ(readFile(game / "manifest2.json.sig"), served("v9", "manifest2.json.sig")) << c.name;
    }
}

// With no keys the launcher accepts the forged "changed" release and then the lower-serial v9, and
// it neither requests nor stores a signature.
TEST_F(ReleaseSignatureTest, ABuildWithoutKeysReadsAnyReleaseAsBefore) {
    ASSERT_TRUE(overrideReleaseKeys(""));
    TempDir game;
    nginx->clearAccessLog();
    for (const char* folder : {"v11", "changed", "v9"}) {
        const Manifest m = fetchFrom(folder, game.path());
        EXPECT_TRUE(m.ok) << folder;
        EXPECT_EQ(readFile(game / "manifest2.json"), served(folder, "manifest2.json")) << folder;
    }
    EXPECT_FALSE(pathExists(game / "manifest2.json.sig"));
    for (const AccessLogEntry& e : nginx->accessLog()) EXPECT_EQ(e.uri.find(".sig"), std::string::npos) << e.uri;
}

TEST_F(ReleaseSignatureTest, KeygenWritesAnOwnerOnlyKeyAndNeverOverwritesOne) {
    // Sixty-four hex characters are 32 key bytes, and the key must equal the public key derived
    // from the stored private key.
    EXPECT_EQ(pubA.size(), 64u);
    EXPECT_EQ(pubA, toHex(publicKeyOf(privateKeyOf(keyA))));
    EXPECT_NE(pubA, pubB);
    if (posixModesAndLinks()) {
        // Masking with perms::all keeps only the permission bits, so any group or other access
        // would make the check fail.
        EXPECT_EQ(fs::status(keyA).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }

    const std::string before = readFile(keyA);
    std::string output;
    // Exit status 2 is the refusal, and the existing key's bytes must be left as they were.
    EXPECT_EQ(runPublisher({"keygen", keyA}, &output), 2) << output;
    EXPECT_NE(output.find("never overwrites"), std::string::npos) << output;
    EXPECT_EQ(readFile(keyA), before);

    // Nor through a link planted at the name.
    if (!posixModesAndLinks()) return;
    TempDir links;
    // The link points at a target that does not exist, so keygen must refuse rather than create
    // the file through the link.
    fs::create_symlink(links / "target", links / "link");
    EXPECT_EQ(runPublisher({"keygen", links / "link"}, &output), 2) << output;
    EXPECT_FALSE(pathExists(links / "target"));
}

TEST_F(ReleaseSignatureTest, ThePublisherCountsSerialsUpAndSignsTheExactBytes) {
    TempDir release, out;
    ASSERT_TRUE(writeFile(release / "a.bin", "a"));
    // Without --serial each signed publish takes the previous serial in the output folder plus
    // one, starting from 1 in an empty folder.
    for (uint64_t serial : {1u, 2u}) {
        publishRelease(release.path(), out.path(), {"--sign-key", keyA, "--valid-days", "2"});
        const std::string text = readFile(out / "manifest2.json");
        const Manifest m = parseManifestText(text);
        EXPECT_EQ(m.serial, serial);
        // now is taken after publishing, so the expiry must be at most now + 2 days and may trail
        // it by up to 600 seconds.
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_GT(m.expires, now + 2 * 86400 - 600);
        EXPECT_LE(m.expires, now + 2 * 86400);
        EXPECT_TRUE(verifyReleaseSignature(text, readFile(out / "manifest2.json.sig"), {publicKeyOf(privateKeyOf(keyA))}));
    }
    // A value that the reader would take for the expiry is caught by the read-back.
    std::string misread;
    // The version string "expires" would be read as the expiry field, so the publisher's read-back
    // refuses it with exit 2.
    EXPECT_EQ(runPublisher({"--release", release.path(), "--out", out.path(), "--sign-key", keyA, "--version",
                            "expires", "--build", "3"},
                           &misread),
              2);
    EXPECT_NE(misread.find("the launcher would misread this manifest (expires)"), std::string::npos) << misread;

    // 18446744073709551615 is the largest uint64_t, so the refusals below test serial exhaustion
    // and ordering against it.
    publishRelease(release.path(), out.path(), {"--sign-key", keyA, "--serial", "18446744073709551615"});
    EXPECT_EQ(parseManifestText(readFile(out / "manifest2.json")).serial, 18446744073709551615u);

    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--sign-key", keyA, "--serial", "7"}, "is not above the previous release's 18446744073709551615"},
        {{"--sign-key", keyA}, "largest there is"},
        {{"--serial", "9"}, "need --sign-key"},
        {{"--sign-key", release / "a.bin"}, "holds no private key"},
    };
    // Each refused run must leave the published manifest untouched.
    const std::string manifest = readFile(out / "manifest2.json");
    for (const auto& c : refused) {
        std::vector<std::string> args = {"--release", release.path(), "--out", out.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(runPublisher(args, &output), 2) << output;
        EXPECT_NE(output.find(c.error), std::string::npos) << output;
        EXPECT_EQ(readFile(out / "manifest2.json"), manifest);
    }

    // An unsigned release leaves no earlier signature beside its manifest.
    publishRelease(release.path(), out.path());
    // An unsigned publish writes serial 0 and deletes the signature left by the earlier signed
    // release.
    EXPECT_EQ(parseManifestText(readFile(out / "manifest2.json")).serial, 0u);
    EXPECT_FALSE(pathExists(out / "manifest2.json.sig"));
}
