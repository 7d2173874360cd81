/*
 * Loads the release manifest and accepts it only with a valid Ed25519 signature. Trusted public
 * keys are parsed once from the build configuration into a shared list, which overrideReleaseKeys
 * can replace. loadSignedManifest first reads the cached manifest, which it trusts only if the
 * stored signature verifies. It then downloads a fresh manifest and its signature into ".dl" files
 * and checks them through refusalOf, which covers the signature, the serial against the trusted
 * cache and the expiry time. An accepted download replaces both cached files; otherwise the
 * trusted cache is used, or an empty Manifest when there is none.
 */
#include "PatchCore/ReleaseSignature.h"

#include <cryptopp/osrng.h>
#include <cryptopp/xed25519.h>

#include <chrono>

#include "BuildConfig.h"
#include "Log/LauncherLog.h"
#include "PatchCore/ContentObjects.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

// The key list is built on the first call only; releaseKeys and overrideReleaseKeys both reach
// this same vector, so an override changes the keys every later verification uses.
std::vector<std::string>& keyStorage() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> parsed;
        // The build checks the option's form; a value that still does not parse
        // trusts no key rather than none at all: every manifest is then refused.
        if (!parsePublicKeys(config::kReleaseKeys, &parsed)) {
            KLOG_ERR("[PatchCore] yerlesik imza anahtarlari okunamadi — hicbir manifest kabul edilmeyecek");
            parsed.assign(1, std::string(kPublicKeyBytes, '\0'));
        }
        return parsed;
    }();
    return keys;
}

const CryptoPP::byte* bytesOf(const std::string& s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The cached copy, trusted only while its stored signature verifies.
struct CachedManifest {
    bool trusted = false;
    std::string text;
    Manifest manifest;
};

// An empty or missing file returns an untrusted copy, and the text is parsed only after its
// signature verifies, so an untrusted result always holds a default Manifest.
CachedManifest readCachedManifest(const std::string& localPath, const std::string& sigPath,
                                  const std::vector<std::string>& keys) {
    CachedManifest cached;
    cached.text = platform::readWholeFile(localPath);
    if (cached.text.empty()) return cached;
    if (!verifyReleaseSignature(cached.text, platform::readWholeFile(sigPath), keys)) {
        KLOG_ERR("[PatchCore] eldeki manifest2 imzasiz/imzasi gecersiz — guvenilmiyor: %s", localPath.c_str());
        return cached;
    }
    cached.trusted = true;
    cached.manifest = parseManifestText(cached.text);
    return cached;
}

// Why a downloaded manifest is refused; empty when it is accepted.
std::string refusalOf(const std::string& text, const std::string& signature, bool signatureFetched,
                      const CachedManifest& cached, const std::vector<std::string>& keys, Manifest* parsed) {
    // The signature is checked before parsing, so text that fails verification is never parsed.
    if (!signatureFetched) return "imza yok (manifest2.json.sig indirilemedi)";
    if (!verifyReleaseSignature(text, signature, keys)) return "imza gecersiz";
    *parsed = parseManifestText(text);
    if (cached.trusted) {
        const uint64_t have = cached.manifest.serial;
        // This check stops rollback: with a trusted cache at serial 7, a download at serial 6 is
        // refused, and so is one at serial 7 whose bytes differ. The same serial-7 text is
        // accepted, and serial 8 is accepted.
        if (parsed->serial < have || (parsed->serial == have && text != cached.text)) {
            return "eski seri numarasi " + std::to_string(parsed->serial) + " (eldeki " + std::to_string(have) + ")";
        }
    }
    const int64_t now = nowSeconds();
    // The manifest is refused when expires equals now; it must lie strictly in the future.
    if (parsed->expires <= now) {
        return "suresi dolmus (" + std::to_string(parsed->expires) + " <= " + std::to_string(now) + ")";
    }
    return std::string();
}

}  // namespace

// Odd length or any non-hex character returns false and leaves bytes untouched; both cases are
// accepted, e.g. "0aFF" gives the two bytes 0x0a and 0xff.
bool fromHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    *bytes = std::move(out);
    return true;
}

std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // The high nibble is written first and only lowercase digits are used, so byte 0xA5
        // becomes "a5".
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Runs of space, comma, semicolon, tab or line feed separate keys. Each key must be exactly
// kPublicKeyBytes * 2 hex digits, and one bad key rejects the whole text and leaves *keys
// unchanged. Text with no keys returns true with an empty list.
bool parsePublicKeys(const std::string& text, std::vector<std::string>* keys) {
    std::vector<std::string> parsed;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ',' || text[i] == ';' || text[i] == '\t' || text[i] == '\n') {
            ++i;
            continue;
        }
        size_t end = text.find_first_of(" ,;\t\n", i);
        if (end == std::string::npos) end = text.size();
        std::string key;
        if (end - i != kPublicKeyBytes * 2 || !fromHex(text.substr(i, end - i), &key)) return false;
        parsed.push_back(std::move(key));
        i = end;
    }
    *keys = std::move(parsed);
    return true;
}

const std::vector<std::string>& releaseKeys() { return keyStorage(); }

// On a parse failure the current keys stay in place.
bool overrideReleaseKeys(const std::string& hexKeys) {
    std::vector<std::string> parsed;
    if (!parsePublicKeys(hexKeys, &parsed)) return false;
    keyStorage() = std::move(parsed);
    return true;
}

bool verifyReleaseSignature(const std::string& message, const std::string& signature,
                            const std::vector<std::string>& keys) {
    // A signature of the wrong length fails before any key is tried; keys of the wrong size are
    // skipped, and one matching key is enough.
    if (signature.size() != kSignatureBytes) return false;
    for (const std::string& key : keys) {
        if (key.size() != kPublicKeyBytes) continue;
        try {
            CryptoPP::ed25519::Verifier verifier(bytesOf(key));
            if (verifier.VerifyMessage(bytesOf(message), message.size(), bytesOf(signature), signature.size())) {
                return true;
            }
        } catch (const CryptoPP::Exception&) {
            // A key that is no curve point verifies nothing.
        }
    }
    return false;
}

std::string generatePrivateKey() {
    CryptoPP::AutoSeededRandomPool rng;
    std::string key(kPrivateKeyBytes, '\0');
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&key[0]), key.size());
    return key;
}

std::string publicKeyOf(const std::string& privateKey) {
    // A key of the wrong length returns an empty string instead of throwing, so callers must check
    // for it.
    if (privateKey.size() != kPrivateKeyBytes) return std::string();
    CryptoPP::ed25519::Signer signer(bytesOf(privateKey));
    const auto& key = static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
    return std::string(reinterpret_cast<const char*>(key.GetPublicKeyBytePtr()), kPublicKeyBytes);
}

std::string signRelease(const std::string& privateKey, const std::string& message) {
    if (privateKey.size() != kPrivateKeyBytes) return std::string();
    CryptoPP::ed25519::Signer signer(bytesOf(privateKey));
    CryptoPP::AutoSeededRandomPool rng;  // Ed25519 signing is deterministic; the interface asks for one
    // The buffer is sized to the signer's maximum and then cut to the length actually written.
    std::string signature(signer.MaxSignatureLength(), '\0');
    const size_t length = signer.SignMessage(rng, bytesOf(message), message.size(),
                                             reinterpret_cast<CryptoPP::byte*>(&signature[0]));
    signature.resize(length);
    return signature;
}

Manifest loadSignedManifest(const std::string& rootDir) {
    const std::vector<std::string>& keys = releaseKeys();
    // The directory is created first so that the ".dl" part files and the replaced cache files can
    // be written inside it.
    platform::createDirectories(rootDir);
    const std::string localPath = rootDir + "/" + kManifestFileName;
    const std::string sigPath = rootDir + "/" + kSignatureFileName;
    const std::string partPath = localPath + ".dl";
    const std::string sigPartPath = sigPath + ".dl";

    const CachedManifest cached = readCachedManifest(localPath, sigPath, keys);

    // The same requests as every other one; the signature is fetched only for a manifest
    // that arrived, so an offline cycle makes one failed request, as a build without keys does.
    std::string text;
    // The manifest download is capped at kManifestMaxBytes, and the signature download below at
    // kSignatureBytes, so an oversized reply fails the download.
    if (!downloadToFile(patchBaseUrl() + kManifestFileName, partPath, nullptr, nullptr, 0.0f, 0.0f, nullptr,
                        kManifestMaxBytes)) {
        KLOG_ERR("[PatchCore] manifest2 indirilemedi (offline?) — eldeki kopya denenecek");
    } else {
        text = platform::readWholeFile(partPath);
        const bool sigFetched = downloadToFile(patchBaseUrl() + kSignatureFileName, sigPartPath, nullptr, nullptr,
                                               0.0f, 0.0f, nullptr, static_cast<int64_t>(kSignatureBytes));
        const std::string signature = sigFetched ? platform::readWholeFile(sigPartPath) : std::string();
        Manifest fresh;
        // A downloaded file that reads back empty is refused before any signature or serial check.
        const std::string refusal = text.empty() ? std::string("indirilen manifest2 okunamadi")
                                                 : refusalOf(text, signature, sigFetched, cached, keys, &fresh);
        if (!refusal.empty()) {
            KLOG_ERR("[PatchCore] manifest2 reddedildi: %s — eldeki kopya kullaniliyor", refusal.c_str());
        } else if (!platform::replaceFileContents(localPath, text) ||
                   !platform::replaceFileContents(sigPath, signature)) {
            // A manifest kept without its signature is not trusted on the next start,
            // which then fetches both again.
            KLOG_ERR("[PatchCore] manifest2 yerine konamadi (%s) — eldeki kopya kullaniliyor",
                     platform::lastErrorText().c_str());
        } else {
            platform::removeFile(partPath);
            platform::removeFile(sigPartPath);
            KLOG_DEV("[PatchCore] manifest2 imzasi dogrulandi: seri %llu", static_cast<unsigned long long>(fresh.serial));
            return fresh;
        }
    }
    // Every path except success reaches this point, so the part files never outlive a refused or
    // failed download.
    platform::removeFile(partPath);
    platform::removeFile(sigPartPath);

    // An untrusted cache falls back to a default Manifest rather than to unverified text.
    if (!cached.trusted) {
        KLOG_ERR("[PatchCore] imzali manifest2 yok — hicbir dosya guncellenmeyecek");
        return Manifest();
    }
    return cached.manifest;
}

}  // namespace kelmarn::patchcore
