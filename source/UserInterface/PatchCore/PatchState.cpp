#include "PatchCore/PatchState.h"

#include <charconv>
#include <cstdint>
#include <cstring>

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

// Splits one line (without its line feed) by the file's rules; false when it does not count.
bool splitLine(const char* t, size_t begin, size_t end, PatchStateLine* line) {
    if (end > begin && t[end - 1] == '\r') --end;
    if (end == begin) return false;
    size_t tabs[3];
    size_t from = begin;
    for (size_t& tab : tabs) {
        const void* at = std::memchr(t + from, '\t', end - from);
        tab = at ? static_cast<size_t>(static_cast<const char*>(at) - t) : end;
        // Every tab must be followed by at least one more byte of the line.
        if (tab + 1 >= end) return false;
        from = tab + 1;
    }
    if (tabs[0] == begin) return false;  // no digest
    line->sha256 = std::string_view(t + begin, tabs[0] - begin);
    line->size = parseDecimal(t + tabs[0] + 1, t + tabs[1]);
    line->lastWriteTime = parseDecimal(t + tabs[1] + 1, t + tabs[2]);
    line->path = std::string_view(t + tabs[2] + 1, end - tabs[2] - 1);
    return true;
}

void parseLine(const std::string& text, size_t begin, size_t end, PatchState* state) {
    PatchStateLine line;
    if (!splitLine(text.data(), begin, end, &line)) return;
    PatchStateEntry entry{std::string(line.sha256), line.size, line.lastWriteTime};
    std::string path(line.path);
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

bool readPatchStateLines(const std::string& rootDir, const std::function<void(const PatchStateLine&)>& each) {
    const std::string path = statePath(rootDir);
    if (!platform::entryExists(path)) return true;
    platform::BinaryFile file;
    if (!file.open(path, platform::BinaryFile::Mode::Read)) return false;
    // Lines are cut at the block's last line feed; the rest moves to the front and the
    // next read fills up after it. A line longer than the block grows the block.
    std::string block(256 * 1024, '\0');
    size_t used = 0;
    PatchStateLine line;
    for (;;) {
        if (used == block.size()) block.resize(block.size() * 2);
        const size_t got = file.read(&block[used], block.size() - used);
        if (got == 0) break;
        used += got;
        const char* t = block.data();
        size_t begin = 0;
        for (;;) {
            const void* at = std::memchr(t + begin, '\n', used - begin);
            if (!at) break;
            const size_t end = static_cast<size_t>(static_cast<const char*>(at) - t);
            if (splitLine(t, begin, end, &line)) each(line);
            begin = end + 1;
        }
        std::memmove(&block[0], block.data() + begin, used - begin);
        used -= begin;
    }
    if (file.readFailed()) return false;
    if (used > 0 && splitLine(block.data(), 0, used, &line)) each(line);  // the text after the last line feed
    return true;
}

void appendPatchStateLine(std::string* text, std::string_view path, std::string_view sha256, int64_t size,
                          int64_t lastWriteTime) {
    char number[24];
    text->append(sha256);
    *text += '\t';
    text->append(number, std::to_chars(number, number + sizeof(number), size).ptr);
    *text += '\t';
    text->append(number, std::to_chars(number, number + sizeof(number), lastWriteTime).ptr);
    *text += '\t';
    text->append(path);
    *text += '\n';
}

void savePatchState(const std::string& rootDir, const PatchState& state) {
    auto it = state.begin();
    writePatchStateLines(rootDir, state.size(), [&](size_t, std::string* text) {
        appendPatchStateLine(text, it->first, it->second.sha256, it->second.size, it->second.lastWriteTime);
        ++it;
    });
}

void writePatchStateLines(const std::string& rootDir, size_t count,
                          const std::function<void(size_t, std::string*)>& appendLine) {
    const std::string path = statePath(rootDir);
    constexpr size_t kBlock = 64 * 1024;
    size_t next = 0;
    // Replaced whole through a flushed sibling: a crash or a full disk leaves the
    // previous cache, never an empty or half-written one.
    const bool written = platform::replaceFileContentsInPieces(path, [&](std::string* block) {
        if (next == count) return false;
        block->clear();
        if (block->capacity() < kBlock + 512) block->reserve(kBlock + 512);
        while (next < count && block->size() < kBlock) appendLine(next++, block);
        return true;
    });
    if (!written) {
        KLOG_ERR("[PatchCore] state yazilamadi: %s", path.c_str());
        KLOG_ERR("[PatchCore] neden: %s", platform::lastErrorText().c_str());
    }
}

}  // namespace kelmarn::patchcore
