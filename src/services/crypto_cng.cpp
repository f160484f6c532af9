// The two CNG calls the signing needs: HMAC-SHA256 and random bytes.
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/text_util.h"
#include "services/cloud_signing.h"

namespace lmj {
namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Atomic, so that threads making fallback nonces at the same time draw different counts.
std::atomic<unsigned long long> g_nonce_counter{0};

}  // namespace

std::string HmacSha256Hex(const std::string& key, const std::string& message) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    // The HMAC flag is what lets BCryptCreateHash take a key; without it the provider makes plain
    // SHA-256 hashes.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return std::string();
    }
    std::string result;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG takes non-const buffers; it does not write to them.
    PUCHAR key_ptr = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    PUCHAR msg_ptr = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data()));
    unsigned char digest[32] = {};
    // CNG takes lengths as 32-bit values. Without this test the casts would cut a longer size and
    // hash only part of the data.
    if (key.size() <= 0xFFFFFFFFu && message.size() <= 0xFFFFFFFFu &&
        Succeeded(BCryptCreateHash(alg, &hash, nullptr, 0, key_ptr, static_cast<ULONG>(key.size()), 0))) {
        if (Succeeded(BCryptHashData(hash, msg_ptr, static_cast<ULONG>(message.size()), 0)) &&
            Succeeded(BCryptFinishHash(hash, digest, sizeof(digest), 0))) {
            result = HexLower(digest, sizeof(digest));
        }
        BCryptDestroyHash(hash);
    }
    // Closed after the hash object made from it. This line is reached whether or not hashing
    // worked, and result is still empty if any step failed.
    BCryptCloseAlgorithmProvider(alg, 0);
    return result;
}

std::string MakeNonce() {
    unsigned char bytes[16] = {};
    bool random_ok = false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (Succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_RNG_ALGORITHM, nullptr, 0))) {
        random_ok = Succeeded(BCryptGenRandom(alg, bytes, sizeof(bytes), 0));
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    if (!random_ok) {
        // Still unique per call in this process, which is what replay protection needs.
        unsigned long long v = g_nonce_counter.fetch_add(1) + 1;
        v += static_cast<unsigned long long>(GetTickCount64()) * 0x9E3779B1ull;
        v += static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes));
        // Writes v low byte first into both halves, replacing all 16 bytes. For example, v =
        // 0x0102 gives 02 01 00 00 00 00 00 00, twice.
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(v >> (8 * i));
            bytes[i + 8] = bytes[i];
        }
    }
    return HexLower(bytes, sizeof(bytes));
}

}  // namespace lmj
