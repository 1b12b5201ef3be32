// The RAR 2.0 cipher's rounds, key update and key set-up; see rar20_cipher.h. The fixed data
// lives in rar20_cipher_constants.cpp.
#include "archive/rar20_cipher.h"

#include <cstring>

#include "archive/crc32.h"
#include "archive/little_endian.h"

namespace vorlune {
namespace {

inline uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// One Feistel round over (a, b, c, d) with round key k; shared by both directions.
inline void round_step(const Rar20Cipher& cipher, uint32_t& a, uint32_t& b, uint32_t& c,
                       uint32_t& d, uint32_t k) {
    uint32_t t = (c + rol(d, 11)) ^ k;
    const uint32_t ta = a ^ substitute_word(cipher, t);
    t = (d ^ rol(c, 17)) + k;
    const uint32_t tb = b ^ substitute_word(cipher, t);
    a = c;
    b = d;
    c = ta;
    d = tb;
}

// Runs the rounds forwards (encrypt) or backwards (decrypt) over the block in place.
void run_rounds(const Rar20Cipher& cipher, uint8_t* block, bool forwards) {
    const uint32_t* key = cipher.cipher_key;
    uint32_t a = load_le32(block) ^ key[0];
    uint32_t b = load_le32(block + 4) ^ key[1];
    uint32_t c = load_le32(block + 8) ^ key[2];
    uint32_t d = load_le32(block + 12) ^ key[3];
    for (uint32_t i = 0; i < CIPHER_ROUNDS; ++i) {
        const uint32_t r = forwards ? i : CIPHER_ROUNDS - 1 - i;
        round_step(cipher, a, b, c, d, key[r & 3]);
    }
    // The halves change places on the way out.
    store_le32(block, c ^ key[0]);
    store_le32(block + 4, d ^ key[1]);
    store_le32(block + 8, a ^ key[2]);
    store_le32(block + 12, b ^ key[3]);
}

}  // namespace

uint32_t substitute_word(const Rar20Cipher& cipher, uint32_t x) {
    const uint8_t* s = cipher.cipher_sbox;
    return uint32_t(s[x & 0xFF]) | uint32_t(s[(x >> 8) & 0xFF]) << 8 |
           uint32_t(s[(x >> 16) & 0xFF]) << 16 | uint32_t(s[x >> 24]) << 24;
}

void update_cipher_key(Rar20Cipher& cipher, const uint8_t* block) {
    const uint32_t* table = CRC32_TABLE.entries;
    for (int g = 0; g < 4; ++g) {
        const uint8_t* b = block + 4 * g;
        cipher.cipher_key[0] ^= table[b[0]];
        cipher.cipher_key[1] ^= table[b[1]];
        cipher.cipher_key[2] ^= table[b[2]];
        cipher.cipher_key[3] ^= table[b[3]];
    }
}

void encrypt_block(Rar20Cipher& cipher, uint8_t* block) {
    run_rounds(cipher, block, true);
    update_cipher_key(cipher, block);
}

void decrypt_block(Rar20Cipher& cipher, uint8_t* block) {
    uint8_t ciphertext[CIPHER_BLOCK_SIZE];
    std::memcpy(ciphertext, block, sizeof(ciphertext));
    run_rounds(cipher, block, false);
    update_cipher_key(cipher, ciphertext);
}

void set_cipher_key(Rar20Cipher& cipher, const char* password) {
    Rar20CipherData built_in;
    std::memcpy(built_in.initial_key, RAR20_INITIAL_KEY, sizeof(built_in.initial_key));
    std::memcpy(built_in.initial_sbox, RAR20_INITIAL_SBOX, sizeof(built_in.initial_sbox));
    set_cipher_key(cipher, password, built_in);
}

void set_cipher_key(Rar20Cipher& cipher, const char* password, const Rar20CipherData& data) {
    std::memcpy(cipher.cipher_key, data.initial_key, sizeof(cipher.cipher_key));

    // Every byte behind the password reads as 0, also the partner of an odd last byte.
    uint8_t work[256] = {};
    uint32_t length = 0;
    if (password != nullptr) {
        while (length < MAX_PASSWORD_LENGTH && password[length] != '\0')
            ++length;
        std::memcpy(work, password, length);
    }

    std::memcpy(cipher.cipher_sbox, data.initial_sbox, sizeof(cipher.cipher_sbox));
    const uint32_t* table = CRC32_TABLE.entries;
    for (uint32_t j = 0; j < 256; ++j) {
        for (uint32_t i = 0; i < length; i += 2) {
            const uint32_t n2 = table[(work[i + 1] + j) & 0xFF] & 0xFF;
            uint32_t n1 = table[(work[i] - j) & 0xFF] & 0xFF;
            // n1 runs through the byte values until it meets n2: at most 255 exchanges.
            for (uint32_t k = 1; n1 != n2; n1 = (n1 + 1) & 0xFF, ++k) {
                uint8_t& x = cipher.cipher_sbox[n1];
                uint8_t& y = cipher.cipher_sbox[(n1 + i + k) & 0xFF];
                const uint8_t t = x;
                x = y;
                y = t;
            }
        }
    }
    for (uint32_t i = 0; i < length; i += CIPHER_BLOCK_SIZE)
        encrypt_block(cipher, work + i);
    // The work area held the password.
    volatile uint8_t* scrub = work;
    for (size_t i = 0; i < sizeof(work); ++i)
        scrub[i] = 0;
}

}  // namespace vorlune
