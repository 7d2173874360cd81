// The helpers that work the same on every system, shared by the Linux and the Windows
// test builds: test data, digests, waiting, and log assertions by level and message.
#include "support/TestSupport.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <thread>

namespace kelmarn::test {

std::string patternBytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x & 0xff);
    }
    return data;
}

std::string sha256Hex(const std::string& data) {
    CryptoPP::SHA256 hash;
    std::string digest;
    CryptoPP::StringSource source(data, true,
                                  new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return digest;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

size_t logLines(const std::string& log, const char* level, const std::string& message) {
    const std::string levelField = std::string(" ") + level + " [";
    size_t count = 0;
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        end = end == std::string::npos ? log.size() : end + 1;  // the line with its line feed
        const std::string line = log.substr(begin, end - begin);
        begin = end;
        // "HH:MM:SS" is eight characters; the level follows it.
        if (line.size() < 8 + levelField.size() || line.compare(8, levelField.size(), levelField) != 0) continue;
        const size_t text = line.find("] ", 8 + levelField.size());
        if (text != std::string::npos && line.find(message, text + 2) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace kelmarn::test
