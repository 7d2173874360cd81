// Release signature cost: signs manifests of a few sizes once and times verifying them
// (best of several rounds of a timed loop). Prints figures; asserts nothing.
//   kelmarn-signature-bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PatchCore/ReleaseSignature.h"

namespace {

// Repeats one manifest-style line until the text reaches the size, then cuts it to exactly that
// many bytes, so the last line may be partial; only the byte count matters to the timing.
std::string manifestLike(size_t bytes) {
    std::string text;
    text.reserve(bytes);
    const char line[] =
        "        {\"sha256\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\", \"size\": 1234, "
        "\"path\": \"data/maps/part0001.dat\"},\n";
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    return text;
}

}  // namespace

int main() {
    using Clock = std::chrono::steady_clock;
    const std::string privateKey = kelmarn::patchcore::generatePrivateKey();
    // The key list holds only the signer's public key, so every verification in the size loop is
    // expected to succeed.
    const std::vector<std::string> keys{kelmarn::patchcore::publicKeyOf(privateKey)};
    std::printf("%-28s %12s %14s\n", "manifest", "verify", "throughput");
    struct Size {
        const char* name;
        size_t bytes;
    } sizes[] = {{"1 KiB", 1024}, {"40 KiB (300 files)", 40 * 1024}, {"13 MB (100,000 files)", 13 * 1000 * 1000}};
    for (const Size& s : sizes) {
        const std::string text = manifestLike(s.bytes);
        const std::string signature = kelmarn::patchcore::signRelease(privateKey, text);
        // The 13 MB case does 3 verifications per round and the smaller ones 200, which keeps each
        // round short.
        const int perRound = s.bytes > 1000000 ? 3 : 200;
        double best = 1e30;
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            for (int i = 0; i < perRound; ++i) {
                // A failed verification ends the run with exit code 1, the only check this program
                // makes.
                if (!kelmarn::patchcore::verifyReleaseSignature(text, signature, keys)) {
                    std::fprintf(stderr, "signature did not verify\n");
                    return 1;
                }
            }
            // Microseconds per verification for this round; the smallest of the five rounds is
            // kept.
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound;
            best = std::min(best, us);
        }
        // Bytes per microsecond equals MB/s, so 40960 bytes verified in 100 us print as 410 MB/s.
        std::printf("%-28s %9.1f us %10.0f MB/s\n", s.name, best, static_cast<double>(s.bytes) / best);
    }
    // The refusal path of a rotation build: the first key fails, the second verifies.
    const std::vector<std::string> rotation{kelmarn::patchcore::publicKeyOf(kelmarn::patchcore::generatePrivateKey()),
                                            keys[0]};
    const std::string text = manifestLike(40 * 1024);
    const std::string signature = kelmarn::patchcore::signRelease(privateKey, text);
    const auto start = Clock::now();
    // The results are ignored, and this loop is timed once rather than as the best of several
    // rounds.
    for (int i = 0; i < 200; ++i) kelmarn::patchcore::verifyReleaseSignature(text, signature, rotation);
    std::printf("%-28s %9.1f us\n", "40 KiB, second of two keys",
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 200);
    return 0;
}
