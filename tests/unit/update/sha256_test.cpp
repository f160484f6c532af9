/*
 * Checks SHA-256 hashing against fixed lowercase hex digests through two routes: the one-call
 * Sha256Hex and a Sha256 object fed by Update and ended by FinalHex. The cases vary message length
 * and how the input is cut up, since neither may change the digest except through the bytes
 * themselves.
 */
#include "update/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace lmj {
namespace {

// The published FIPS 180-4 example digests, plus "hello world".
struct Vector {
    std::string input;
    const char* digest;
};

TEST(Sha256, StandardVectors) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"hello world", "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
         "opqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    // Streaming the input names the failing vector; for the empty message that label is blank.
    for (const Vector& v : vectors) EXPECT_EQ(Sha256Hex(v.input), v.digest) << v.input;
}

TEST(Sha256, OneMillionAsFedInUnevenPieces) {
    Sha256 sha;
    // 997 is odd, so successive pieces start at every offset within a 64-byte block.
    const std::string piece(997, 'a');
    size_t fed = 0;
    while (fed + piece.size() <= 1000000) {
        sha.Update(piece);
        fed += piece.size();
    }
    // 1003 whole pieces give 999991 bytes, so this last call adds the remaining 9.
    sha.Update(std::string(1000000 - fed, 'a'));
    EXPECT_EQ(sha.FinalHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the padding boundaries (55/56 bytes leave or take no room for the length).
TEST(Sha256, LengthsAroundTheBlockBoundaries) {
    // 119 and 120 repeat the 55/56 split one block later: 119 + 1 + 8 fills exactly 128 bytes,
    // while 120 spills into a third block.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    };
    for (const auto& c : cases) {
        std::string bytes;
        // Yields 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6; no value recurs within 256
        // bytes, so misplaced or dropped bytes change the message.
        for (size_t i = 0; i < c.length; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
        EXPECT_EQ(Sha256Hex(bytes), c.digest) << c.length;
        Sha256 bytewise;
        for (char b : bytes) bytewise.Update(&b, 1);
        EXPECT_EQ(bytewise.FinalHex(), c.digest) << c.length << " fed byte by byte";
    }
}

}  // namespace
}  // namespace lmj
