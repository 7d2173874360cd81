#include "PatchCore/PatchState.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "DesktopLauncher/LauncherLog.h"
#include "PatchCore/PatchCoreInternal.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

std::string statePath(const std::string& rootDir) { return rootDir + "/" + kPatchStateFileName; }

// Leading white space and a sign accepted, stops at the first non-digit, no digits
// gives 0; out-of-range values saturate instead of overflowing.
int64_t parseDecimal(const std::string& field) { return static_cast<int64_t>(std::strtoll(field.c_str(), nullptr, 10)); }

void parseLine(const std::string& text, size_t begin, size_t end, PatchState* state) {
    if (end > begin && text[end - 1] == '\r') --end;
    if (end == begin) return;
    size_t tabs[3];
    size_t from = begin;
    for (size_t& tab : tabs) {
        tab = text.find('\t', from);
        // Every tab must be followed by at least one more byte of the line.
        if (tab == std::string::npos || tab + 1 >= end) return;
        from = tab + 1;
    }
    if (tabs[0] == begin) return;  // no digest
    PatchStateEntry entry;
    entry.sha256 = text.substr(begin, tabs[0] - begin);
    entry.size = parseDecimal(text.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1));
    entry.lastWriteTime = parseDecimal(text.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1));
    (*state)[text.substr(tabs[2] + 1, end - tabs[2] - 1)] = std::move(entry);
}

}  // namespace

PatchState loadPatchState(const std::string& rootDir) {
    PatchState state;
    const std::string text = readWholeFile(statePath(rootDir));
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        parseLine(text, begin, end, &state);
        begin = end + 1;
    }
    return state;
}

void savePatchState(const std::string& rootDir, const PatchState& state) {
    std::string text;
    text.reserve(state.size() * 128);
    char numbers[64];
    for (const auto& [path, entry] : state) {
        text += entry.sha256;
        int n = std::snprintf(numbers, sizeof(numbers), "\t%" PRId64 "\t%" PRId64 "\t", entry.size,
                              entry.lastWriteTime);
        text.append(numbers, static_cast<size_t>(n));
        text += path;
        text += '\n';
    }
    const std::string path = statePath(rootDir);
    platform::BinaryFile file;
    if (!file.open(path, platform::BinaryFile::Mode::CreateTruncate)) {
        KLOG_ERR("[PatchCore] state yazilamadi: %s", path.c_str());
        return;
    }
    if (!text.empty()) file.write(text.data(), text.size());
    file.close();
}

}  // namespace kelmarn::patchcore
