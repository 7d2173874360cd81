// The parts of the platform layer that need no system call of their own: written once,
// on top of the interfaces, for every backend.
#include "Platform/FileSystem.h"
#include "Platform/HttpTransport.h"
#include "Platform/Process.h"

namespace kelmarn::platform {

int64_t wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string joinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

std::string readWholeFile(const std::string& path, bool* ok) {
    if (ok) *ok = false;
    std::string text;
    const FileInfo info = statPath(path);
    if (!info.exists || info.isDirectory) return text;
    BinaryFile file;
    if (!file.open(path, BinaryFile::Mode::Read)) return text;
    // Read into room for the size seen plus a block, so a file that grows meanwhile
    // is still read to its end.
    constexpr size_t kBlock = 65536;
    size_t used = 0;
    text.resize(static_cast<size_t>(info.size > 0 ? info.size : 0) + kBlock);
    for (;;) {
        if (text.size() - used < kBlock) text.resize(text.size() * 2);
        const size_t got = file.read(&text[used], text.size() - used);
        if (got == 0) break;
        used += got;
    }
    if (file.readFailed()) return std::string();
    text.resize(used);
    if (ok) *ok = true;
    return text;
}

namespace {

// Writes the pieces that `next` gives to a fresh sibling of `path`, flushes it and
// renames it over `path`; on failure the sibling is removed and `path` left as it was.
template <typename Next>
bool replaceThroughSibling(const std::string& path, Next&& next) {
    const std::string sibling = path + ".new";
    BinaryFile file;
    if (!file.open(sibling, BinaryFile::Mode::CreateFresh)) return false;
    bool ok = true;
    const std::string* piece = nullptr;
    while (ok && (piece = next()) != nullptr) ok = piece->empty() || file.write(piece->data(), piece->size()) == piece->size();
    ok = ok && file.sync();
    // A failed close can be the write that did not fit (network and quota file systems).
    ok = file.close() && ok;
    if (ok && renameFile(sibling, path)) return true;
    // The sibling was made by us, so removing it succeeds and leaves the reason of the
    // failure for lastErrorText().
    removeFile(sibling);
    return false;
}

}  // namespace

bool replaceFileContents(const std::string& path, const std::string& data) {
    bool given = false;
    return replaceThroughSibling(path, [&]() -> const std::string* {
        if (given) return nullptr;
        given = true;
        return &data;
    });
}

bool replaceFileContentsInPieces(const std::string& path, const std::function<bool(std::string*)>& next) {
    std::string piece;
    return replaceThroughSibling(path, [&]() -> const std::string* { return next(&piece) ? &piece : nullptr; });
}

void readContentRange(const std::string& value, HttpResponseHead* head) {
    if (value.compare(0, 6, "bytes ") != 0) return;
    const size_t dash = value.find('-', 6);
    const size_t slash = value.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return;
    const int64_t first = wholeNumber(value.substr(6, dash - 6));
    const int64_t last = wholeNumber(value.substr(dash + 1, slash - dash - 1));
    const std::string totalText = value.substr(slash + 1);
    const int64_t total = totalText == "*" ? -1 : wholeNumber(totalText);
    if (first < 0 || last < first || (totalText != "*" && total <= last)) return;
    head->hasContentRange = true;
    head->rangeFirst = first;
    head->rangeLast = last;
    head->rangeTotal = total;
}

}  // namespace kelmarn::platform
