// The RAR 2.0 cipher: a 16-byte block cipher of 32 Feistel rounds whose four key words change
// after every block (mixed with the ciphertext through the CRC-32 table), and whose key and
// byte substitution table are derived from a password.
// The archive reader calls set_cipher_key before an encrypted member and decrypt_block on its
// packed data, 16 bytes at a time and in order; the archive writer does the same with
// encrypt_block. Every block's key depends on all ciphertext before it, so blocks cannot be
// skipped, repeated or taken out of order.
// State: the Rar20Cipher record of the stream in progress (one per reader or writer).
#pragma once

#include <cstdint>

namespace vorlune {

struct Rar20Cipher {
    uint32_t cipher_key[4];    // K0..K3, the running key
    uint8_t cipher_sbox[256];  // byte substitution table, a permutation of 0..255
};

inline constexpr uint32_t CIPHER_BLOCK_SIZE = 16;
inline constexpr uint32_t CIPHER_ROUNDS = 32;
// Longest password the key set-up takes (its work area is 256 bytes).
inline constexpr uint32_t MAX_PASSWORD_LENGTH = 254;

// The format's fixed data: the initial key and the initial substitution table, defined in
// rar20_cipher_constants.cpp. While RAR20_CIPHER_CONSTANTS_KNOWN is false they are
// placeholders: the cipher is built and tested in every other respect but cannot read or
// write the encrypted members of other tools, and callers say so.
extern const bool RAR20_CIPHER_CONSTANTS_KNOWN;
extern const uint32_t RAR20_INITIAL_KEY[4];
extern const uint8_t RAR20_INITIAL_SBOX[256];

// Fixed data supplied at run time instead of the built-in one: the cipher's own checks run
// it with data of their making, and a build that lacks the format's values can still be
// given them without recompiling this module.
struct Rar20CipherData {
    uint32_t initial_key[4];
    uint8_t initial_sbox[256];  // a permutation of 0..255
};

// Resets the key and the table and derives both from `password` (zero-terminated, at most
// MAX_PASSWORD_LENGTH bytes are used; callers refuse longer ones), starting from the built-in
// fixed data, or from `data`.
void set_cipher_key(Rar20Cipher& cipher, const char* password);
void set_cipher_key(Rar20Cipher& cipher, const char* password, const Rar20CipherData& data);

// In place, 16 bytes; both advance the key with the ciphertext, so an encryption and a
// decryption from the same state leave the same state behind.
void encrypt_block(Rar20Cipher& cipher, uint8_t* block);
void decrypt_block(Rar20Cipher& cipher, uint8_t* block);

// Mixes 16 bytes of ciphertext into the key.
void update_cipher_key(Rar20Cipher& cipher, const uint8_t* block);

// The word whose byte n (lowest first) is cipher_sbox[byte n of x].
uint32_t substitute_word(const Rar20Cipher& cipher, uint32_t x);

}  // namespace vorlune
