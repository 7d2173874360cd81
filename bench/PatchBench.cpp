// Timing driver for bench/patch_bench.sh. Each mode prints "key=value" figures.
//   patch URL ROOT              fetch the manifest from URL and patch ROOT
//   check MANIFEST ROOT [N]     patch ROOT from a local manifest (no downloads expected),
//                               best of N runs; "--repair" as N hashes every file once
//   parse MANIFEST ROOT         time to read the manifest file into its record
//   warm MANIFEST ROOT N        N rounds of a bare stat loop over the manifest's files and
//                               a patch run with a valid state cache, alternating so that
//                               both see the same machine; best and median of each
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"
#include "Platform/FileSystem.h"

using namespace kelmarn::patchcore;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set of this process, from the kernel's own accounting.
long peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The way loadManifest reads its local copy: one whole-file read, then the parse.
Manifest localManifest(const std::string& path) {
    return parseManifestText(kelmarn::platform::readWholeFile(path));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Phase boundaries seen through the progress callback (it runs on this thread).
Clock::time_point g_runStart, g_downloadStart, g_verifyStart;
void notePhase(const char* status, float) {
    const std::string s = status;
    if (s == kStatusDownloading && g_downloadStart == Clock::time_point()) g_downloadStart = Clock::now();
    if (s == kStatusVerifying && g_verifyStart == Clock::time_point()) g_verifyStart = Clock::now();
}
double between(Clock::time_point a, Clock::time_point b) {
    return a == Clock::time_point() || b == Clock::time_point() ? 0.0 : std::chrono::duration<double>(b - a).count();
}

void printResult(const char* mode, double seconds, const PatchResult& r) {
    std::printf("mode=%s seconds=%.4f updated=%d failed=%d removed=%d peak_rss_kib=%ld\n", mode, seconds, r.updated,
                r.failed, r.removed, peakRssKib());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kelmarn-patch-bench patch URL ROOT | check MANIFEST ROOT [N|--repair] | warm MANIFEST ROOT N\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string root = argv[3];
    if (mode == "patch") {
        overridePatchBaseUrl(argv[2]);
        const auto start = Clock::now();
        const Manifest m = loadManifest(root);
        g_runStart = Clock::now();
        const PatchResult r = runPatch(m, PatchOptions{root, false, {}, notePhase});
        const auto end = Clock::now();
        printResult("patch", secondsSince(start), r);
        std::printf("phases: manifest=%.3f check=%.3f download=%.3f verify+apply+save=%.3f\n",
                    between(start, g_runStart), between(g_runStart, g_downloadStart),
                    between(g_downloadStart, g_verifyStart), between(g_verifyStart, end));
        kelmarn::http::joinDownloadThreads();
        return r.ok && r.failed == 0 ? 0 : 1;
    }
    const auto parseStart = Clock::now();
    const Manifest m = localManifest(argv[2]);
    const double parseSeconds = secondsSince(parseStart);
    if (!m.ok) return 1;
    if (mode == "parse") {
        std::printf("mode=parse files=%zu seconds=%.4f peak_rss_kib=%ld\n", m.files.size(), parseSeconds, peakRssKib());
        return 0;
    }
    if (mode == "check") {
        const bool repair = argc > 4 && std::string(argv[4]) == "--repair";
        const int runs = argc > 4 && !repair ? std::atoi(argv[4]) : 1;
        double best = 1e9;
        PatchResult r;
        for (int i = 0; i < std::max(runs, 1); ++i) {
            const auto start = Clock::now();
            r = runPatch(m, PatchOptions{root, repair, {}, nullptr});
            best = std::min(best, secondsSince(start));
        }
        printResult(repair ? "repair" : "check", best, r);
        return r.ok ? 0 : 1;
    }
    if (mode == "warm") {
        const int runs = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 1;
        std::vector<std::string> paths;
        for (const ManifestFile& f : m.files) paths.push_back(root + "/" + f.path);
        std::vector<double> stats, checks;
        int64_t bytes = 0;
        PatchResult r;
        for (int i = 0; i < runs; ++i) {
            bytes = 0;
            auto start = Clock::now();
            for (const std::string& p : paths) bytes += kelmarn::platform::statPath(p).size;
            stats.push_back(secondsSince(start));
            start = Clock::now();
            r = runPatch(m, PatchOptions{root, false, {}, nullptr});
            checks.push_back(secondsSince(start));
        }
        std::printf("mode=warm files=%zu stat_seconds=%.4f check_seconds=%.4f stat_median=%.4f check_median=%.4f "
                    "updated=%d failed=%d\n",
                    paths.size(), *std::min_element(stats.begin(), stats.end()),
                    *std::min_element(checks.begin(), checks.end()), median(stats), median(checks), r.updated,
                    r.failed);
        return 0;
    }
    return 2;
}
