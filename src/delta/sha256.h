// SHA-256 (FIPS 180-4), the fingerprint of a compact patch's source and target.
#pragma once

#include <cstddef>
#include <cstdint>

/// Bytes of a SHA-256 digest.
constexpr size_t MD_SHA256_SIZE = 32;

/// A running SHA-256: mdSha256Init, any number of mdSha256Update, then mdSha256Final.
struct mdSha256 {
    uint32_t state[8];
    uint64_t length;       ///< bytes taken so far
    uint8_t block[64];     ///< the block being filled
    size_t filled;         ///< bytes of block in use
};

void mdSha256Init(mdSha256* hash);
void mdSha256Update(mdSha256* hash, const uint8_t* data, size_t size);
void mdSha256Final(mdSha256* hash, uint8_t digest[MD_SHA256_SIZE]);
/// The digest of size bytes held whole in memory: Init, one Update, Final.
void mdSha256Of(const uint8_t* data, size_t size, uint8_t digest[MD_SHA256_SIZE]);

/// Whether the processor's SHA extensions are used where it has them (on by default); tests turn
/// them off to check the plain code. Returns whether they were in use.
bool mdSha256SetAccelerated(bool on);
