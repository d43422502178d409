/*
 * Checks quon_sha256 against known digests, compared as lowercase hex so that a mismatch is
 * readable. The messages cover published examples, lengths around the padding and block limits,
 * and null arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"

namespace {

// Puts the high half of a byte first, the usual written order, so 0x0F becomes "0f".
std::string hex(const uint8_t digest[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string sha256_hex(const void* data, size_t length) {
    uint8_t digest[32];
    quon_sha256(data, length, digest);
    return hex(digest);
}

// The bytes run 7, 38, 69 and so on modulo 256. As 31 is odd, the sequence repeats only after 256
// bytes, so neighbouring 64-byte blocks differ and a skipped or swapped block would change the
// digest.
std::vector<uint8_t> pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

}  // namespace

TEST(Sha256, StandardVectors) {
    struct Row { std::string message; const char* digest; };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sha256_hex(row.message.data(), row.message.size()), row.digest) << "length " << row.message.size();
    }
}

// Lengths around the point where the padding needs a second block, and around whole blocks.
TEST(Sha256, LengthsAcrossBlockBoundaries) {
    // Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 still fits one block, while
    // 56 spills into a second; 119 and 120 are the same pair one block later.
    struct Row { size_t length; const char* digest; };
    const Row rows[] = {
        {55, "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
        {56, "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
        {63, "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
        {64, "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
        {65, "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
        {119, "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
        {120, "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
        {127, "192409cd280e14b743642ad1343fbd3e82d9305de72c078117745a679210cc3d"},
        {128, "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
        {129, "81e89a7b2911aaa7795f9e3d4910cb47d6cd2b00d83b8399481527261a1a7519"},
        {4u << 20, "59f41f46fe52079f24edc303087a25634c91bee7491b53d99695c39c4d934696"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = pattern(row.length);
        EXPECT_EQ(sha256_hex(bytes.data(), bytes.size()), row.digest) << "length " << row.length;
    }
}

TEST(Sha256, NullArguments) {
    uint8_t digest[32];
    // A filler that shows whether the call wrote anything.
    std::fill(std::begin(digest), std::end(digest), uint8_t{0xA5});
    // Null data with a nonzero length must leave the digest untouched.
    quon_sha256(nullptr, 3, digest);
    for (uint8_t byte : digest) ASSERT_EQ(byte, 0xA5);

    quon_sha256("abc", 3, nullptr);  // nothing to write to; must not crash

    // With length 0 there is nothing to read, so null data counts as the empty message and gives
    // its digest.
    quon_sha256(nullptr, 0, digest);
    EXPECT_EQ(hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
