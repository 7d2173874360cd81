#include "PatchCore/PatchState.h"

#include <charconv>
#include <cstdint>

#include "Log/LauncherLog.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

std::string statePath(const std::string& rootDir) { return rootDir + "/" + kPatchStateFileName; }

// Reads [begin, end) like the standard conversion: leading white space and a sign
// accepted, stops at the first non-digit, no digits gives 0. Values past 64 bits
// saturate, as the standard conversion does, instead of overflowing.
int64_t parseDecimal(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))) ++begin;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (; begin < end && *begin >= '0' && *begin <= '9'; ++begin) {
        const uint64_t digit = static_cast<uint64_t>(*begin - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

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
    const char* t = text.data();
    PatchStateEntry entry;
    entry.sha256.assign(t + begin, tabs[0] - begin);
    entry.size = parseDecimal(t + tabs[0] + 1, t + tabs[1]);
    entry.lastWriteTime = parseDecimal(t + tabs[1] + 1, t + tabs[2]);
    std::string path(t + tabs[2] + 1, end - tabs[2] - 1);
    // Saved files are sorted, so a new key usually belongs at the end.
    if (state->empty() || state->rbegin()->first < path) {
        state->emplace_hint(state->end(), std::move(path), std::move(entry));
    } else {
        (*state)[std::move(path)] = std::move(entry);
    }
}

}  // namespace

PatchState loadPatchState(const std::string& rootDir) {
    return parsePatchStateText(platform::readWholeFile(statePath(rootDir)));
}

PatchState parsePatchStateText(const std::string& text) {
    PatchState state;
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
    char number[24];
    for (const auto& [path, entry] : state) {
        text += entry.sha256;
        text += '\t';
        text.append(number, std::to_chars(number, number + sizeof(number), entry.size).ptr);
        text += '\t';
        text.append(number, std::to_chars(number, number + sizeof(number), entry.lastWriteTime).ptr);
        text += '\t';
        text += path;
        text += '\n';
    }
    const std::string path = statePath(rootDir);
    // Replaced whole through a flushed sibling: a crash or a full disk leaves the
    // previous cache, never an empty or half-written one.
    if (!platform::replaceFileContents(path, text)) {
        KLOG_ERR("[PatchCore] state yazilamadi: %s", path.c_str());
        KLOG_ERR("[PatchCore] neden: %s", platform::lastErrorText().c_str());
    }
}

}  // namespace kelmarn::patchcore
