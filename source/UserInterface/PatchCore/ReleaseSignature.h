// Signed releases: Ed25519 signatures over the exact bytes of manifest2.json, the
// public keys a build trusts, and the keyed manifest fetch that accepts a download
// only when it is signed, not older than the cached copy and not expired.
//
// A build without keys never calls into the keyed path: it reads and keeps manifests
// exactly as an unsigned launcher does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PatchCore/Manifest.h"

namespace kelmarn::patchcore {

inline constexpr const char kSignatureFileName[] = "manifest2.json.sig";
inline constexpr size_t kSignatureBytes = 64;   // raw Ed25519 signature
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kPrivateKeyBytes = 32;  // the seed Ed25519 derives both halves from

// Public keys from their text: 64 hex digits each, separated by spaces, commas or
// semicolons. False (and *keys untouched) when an entry is not a key.
bool parsePublicKeys(const std::string& text, std::vector<std::string>* keys);

// The keys this build trusts (raw 32-byte keys): the build's KELMARN_RELEASE_KEYS
// unless overrideReleaseKeys was called. Empty: no signature checks at all. Tests
// override the keys before any patch work starts; they are not meant to change while
// a cycle runs. A malformed override is refused (false) and changes nothing.
const std::vector<std::string>& releaseKeys();
bool overrideReleaseKeys(const std::string& hexKeys);

// Whether `signature` (64 raw bytes) is a valid signature of `message` by one of `keys`.
bool verifyReleaseSignature(const std::string& message, const std::string& signature,
                            const std::vector<std::string>& keys);

// The publisher's half. A new random private key; its public key from it; a signature.
std::string generatePrivateKey();
std::string publicKeyOf(const std::string& privateKey);
std::string signRelease(const std::string& privateKey, const std::string& message);

std::string toHex(const std::string& bytes);
// Bytes of an even-length hex text (either case); false on anything else.
bool fromHex(const std::string& hex, std::string* bytes);

// The keyed manifest fetch (what loadManifest does when the build has keys): fetches
// the manifest and its signature, checks both, and returns the trusted manifest (the
// new one, else the cached one when its stored signature still verifies), or an
// invalid record when there is none.
Manifest loadSignedManifest(const std::string& rootDir);

}  // namespace kelmarn::patchcore
