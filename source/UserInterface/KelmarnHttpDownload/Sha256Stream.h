// SHA-256 over bytes as they pass, as 64 lower-case hexadecimal characters.
#pragma once

#include <cryptopp/sha.h>

#include <cstddef>
#include <string>

namespace kelmarn::http {

// Bytes are hashed as they are passed in, so the digest covers exactly the sequence of all update
// calls made before finish.
class Sha256Stream {
public:
    void update(const void* data, size_t length) { hash_.Update(static_cast<const CryptoPP::byte*>(data), length); }

    static constexpr size_t kSize = CryptoPP::SHA256::DIGESTSIZE;

    // `digest` must have room for kSize bytes, and finish belongs after the last update.
    void finish(unsigned char* digest) { hash_.Final(digest); }

    std::string finishHex() {
        unsigned char digest[kSize];
        finish(digest);
        return hex(digest);
    }

    static std::string hex(const unsigned char* digest) {
        static const char kHex[] = "0123456789abcdef";
        std::string text(kSize * 2, '0');
        for (size_t i = 0; i < kSize; ++i) {
            // The high nibble comes first, so byte 0xa7 gives "a7" and the text is always kSize *
            // 2 characters.
            text[2 * i] = kHex[digest[i] >> 4];
            text[2 * i + 1] = kHex[digest[i] & 0x0f];
        }
        return text;
    }

private:
    CryptoPP::SHA256 hash_;
};

}  // namespace kelmarn::http
