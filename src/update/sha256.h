// SHA-256 (FIPS 180-4) of bytes, fed in pieces of any size. Used to verify update packages
// before and after they replace the program.
//
// Why our own code and not CNG, which the cloud signing uses (crypto_cng.cpp): this digest
// decides whether the update helper replaces, restores or keeps the program, so it must not be
// able to fail. A system provider that could not be opened would be one more way for a check to
// refuse, or for a backup to count as unhashable, with nothing useful to tell the user. The code
// is pure, holds no handles, and is checked against the standard vectors (unit tests and
// --update-selftest). The HMAC stays with CNG beside the secure random bytes the request nonce
// needs from the system anyway. Both write their digests through HexLower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmj {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    void Update(const std::string& bytes) { Update(bytes.data(), bytes.size()); }
    // Finishes the computation: 64 lower-case hex digits. The state is spent afterwards.
    std::string FinalHex();

private:
    void Transform(const uint8_t* block);

    uint32_t state_[8];
    uint64_t length_ = 0;  // message bytes fed so far
    uint8_t block_[64];
    size_t fill_ = 0;
};

// The digest of the whole byte string.
std::string Sha256Hex(const std::string& bytes);

}  // namespace lmj
