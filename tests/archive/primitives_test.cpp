// CRC-32, the audio predictor, the cipher's rounds and key schedule, and the decode tables'
// fast lookup against the search that defines them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/audio_predictor.h"
#include "archive/cpu_route.h"
#include "archive/crc32.h"
#include "archive/decode_table.h"
#include "archive/rar20_cipher.h"
#include "stream_builder.h"

namespace vorlune {
namespace {

TEST(Crc32, StandardCheckValueAndBothFormsAgree) {
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CRC32_TABLE.entries[0], 0u);
    EXPECT_EQ(CRC32_TABLE.entries[128], 0xEDB88320u);
    std::mt19937 random(3);
    std::vector<uint8_t> data(1000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    for (size_t n : {0, 1, 7, 8, 9, 63, 1000}) {
        const uint32_t bytewise = crc32_compute(make_crc32_table(), 0xFFFFFFFFu, data.data(), n);
        EXPECT_EQ(crc32_compute(0xFFFFFFFFu, data.data(), n), bytewise) << n;
    }
}

// Every route's form (the plain one's tables, the folding of the wider ones where the processor
// multiplies without carries) against the byte-at-a-time form: every length across the switch to
// folding and each of its block counts, every alignment, a register that is not the usual
// start, and one buffer long enough for many rounds of the folding loop.
TEST(Crc32, EveryRouteMatchesTheBytewiseFormAtAnyLengthAndAlignment) {
    std::mt19937 random(11);
    std::vector<uint8_t> data(300000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    const CpuRoute widest = cpu_route();
    for (CpuRoute route : {CpuRoute::PLAIN, CpuRoute::BMI2, CpuRoute::AVX2}) {
        if (route > widest) continue;
        limit_cpu_route(route);
        SCOPED_TRACE(static_cast<int>(route));
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t n = 0; n <= 400; ++n) {
                const uint32_t start = static_cast<uint32_t>(random());
                const uint8_t* p = data.data() + offset;
                ASSERT_EQ(crc32_compute(start, p, n),
                          crc32_compute(make_crc32_table(), start, p, n))
                    << "offset " << offset << ", " << n << " bytes";
            }
        }
        for (size_t n : {4095, 65536, 299993}) {
            const uint32_t start = static_cast<uint32_t>(random());
            ASSERT_EQ(crc32_compute(start, data.data() + 7, n),
                      crc32_compute(make_crc32_table(), start, data.data() + 7, n))
                << n;
        }
    }
    limit_cpu_route(CpuRoute::AVX2);
}

TEST(AudioPredictor, FirstByteOfAFreshMember) {
    for (auto [symbol, byte] : {std::pair{0u, 0}, {1u, 255}, {255u, 1}}) {
        AudioPredictor p{};
        EXPECT_EQ(expected_audio_byte(p, 0), 0);
        EXPECT_EQ(predict_audio_byte(p, 0, symbol), byte) << symbol;
    }
}

TEST(AudioPredictor, ExpectedByteInvertsThePrediction) {
    AudioPredictor writer{};
    AudioPredictor reader{};
    std::mt19937 random(5);
    uint8_t value = 128;
    for (int i = 0; i < 5000; ++i) {
        const int channel = i % 3;
        value = static_cast<uint8_t>(value + static_cast<int>(random() % 21) - 10);
        const uint8_t delta = static_cast<uint8_t>(expected_audio_byte(writer, channel) - value);
        predict_audio_byte(writer, channel, delta);
        ASSERT_EQ(predict_audio_byte(reader, channel, delta), value) << i;
    }
    EXPECT_EQ(std::memcmp(&writer, &reader, sizeof(writer)), 0);
}

TEST(AudioPredictor, OtherChannelsDeltaEntersThePrediction) {
    AudioPredictor p{};
    p.channels[1].k5 = 8;
    predict_audio_byte(p, 0, 0xF0);  // channel 0 gets 16: its delta is 16
    EXPECT_EQ(p.channel_delta, 16);
    // Channel 1 predicts (8 * 16) >> 3 = 16 from channel 0's delta alone.
    EXPECT_EQ(expected_audio_byte(p, 1), 16);
}

// With zero history and delta 0 nothing is added to the error sums, so the sums set by hand
// decide the 32nd byte's adaptation.
TEST(AudioPredictor, WeightsAdaptEvery32BytesWithinTheirBounds) {
    struct Case {
        int winner;  // index of the smallest error sum, -1 for all equal
        int32_t start;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 0, -1},  {1, -16, -17}, {1, -17, -17}, {2, 15, 16},
        {2, 16, 16}, {9, 3, 2},     {10, 3, 4},    {-1, 5, 5},
    };
    for (const Case& c : cases) {
        AudioPredictor p{};
        AudioChannel& v = p.channels[0];
        const int weight = c.winner <= 0 ? 0 : (c.winner - 1) / 2;
        int32_t* k[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
        *k[weight] = c.start;
        for (int i = 0; i < 11; ++i)
            v.dif[i] = 100;
        if (c.winner >= 0) v.dif[c.winner] = 1;
        v.byte_count = 30;
        predict_audio_byte(p, 0, 0);
        EXPECT_EQ(*k[weight], c.start) << "no change before the 32nd byte";
        predict_audio_byte(p, 0, 0);
        EXPECT_EQ(*k[weight], c.expected) << "winner " << c.winner << " from " << c.start;
        EXPECT_EQ(v.dif[c.winner >= 0 ? c.winner : 0], 0) << "sums are reset";
    }
}

bool is_permutation_of_bytes(const uint8_t* table) {
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i)
        seen[table[i]] = true;
    return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

TEST(Rar20Cipher, EmptyPasswordLeavesTheInitialState) {
    Rar20Cipher c;
    set_cipher_key(c, "");
    EXPECT_EQ(std::memcmp(c.cipher_key, RAR20_INITIAL_KEY, sizeof(c.cipher_key)), 0);
    EXPECT_EQ(std::memcmp(c.cipher_sbox, RAR20_INITIAL_SBOX, 256), 0);
    EXPECT_TRUE(is_permutation_of_bytes(RAR20_INITIAL_SBOX));
}

TEST(Rar20Cipher, RoundTripAndKeyScheduleProperties) {
    const std::string passwords[] = {"p", "password", std::string(16, 'x'), std::string(17, 'x'),
                                     std::string(MAX_PASSWORD_LENGTH, 'z')};
    for (const std::string& password : passwords) {
        Rar20Cipher c;
        set_cipher_key(c, password.c_str());
        EXPECT_TRUE(is_permutation_of_bytes(c.cipher_sbox)) << password.size();

        // Several blocks in a row: each direction from the same state ends in the same state.
        Rar20Cipher enc = c, dec = c;
        uint8_t plain[64], data[64];
        for (int i = 0; i < 64; ++i)
            plain[i] = static_cast<uint8_t>(i * 37 + password.size());
        std::memcpy(data, plain, sizeof(data));
        for (int b = 0; b < 4; ++b)
            encrypt_block(enc, data + 16 * b);
        EXPECT_NE(std::memcmp(data, plain, sizeof(data)), 0);
        for (int b = 0; b < 4; ++b)
            decrypt_block(dec, data + 16 * b);
        EXPECT_EQ(std::memcmp(data, plain, sizeof(data)), 0) << password.size();
        EXPECT_EQ(std::memcmp(enc.cipher_key, dec.cipher_key, sizeof(enc.cipher_key)), 0);
    }
    // Different passwords give different keys.
    Rar20Cipher a, b;
    set_cipher_key(a, "password");
    set_cipher_key(b, "passwore");
    EXPECT_NE(std::memcmp(&a, &b, sizeof(a)), 0);
}

// A reference cipher written from the format's description alone, word by word, sharing
// nothing with the production code (not even its CRC table), for known answers with fixed data
// that the test makes up.
struct ReferenceCipher {
    uint32_t k[4];
    uint8_t sbox[256];
    uint32_t crc[256];

    ReferenceCipher(const uint32_t key[4], const uint8_t table[256]) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            crc[i] = c;
        }
        std::copy(key, key + 4, k);
        std::copy(table, table + 256, sbox);
    }
    static uint32_t rotl(uint32_t x, unsigned n) { return x << n | x >> (32 - n); }
    static uint32_t word(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void put(uint8_t* p, uint32_t w) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(w >> (8 * i));
    }
    uint32_t sub(uint32_t x) const {
        uint32_t r = 0;
        for (int n = 0; n < 4; ++n)
            r |= uint32_t(sbox[(x >> (8 * n)) & 0xFF]) << (8 * n);
        return r;
    }
    void mix(const uint8_t* ciphertext) {
        for (int g = 0; g < 4; ++g) {
            for (int w = 0; w < 4; ++w)
                k[w] ^= crc[ciphertext[4 * g + w]];
        }
    }
    // The 32 rounds in the order given, then the halves exchanged on the way out.
    void rounds(uint8_t* block, bool backwards) const {
        uint32_t A = word(block) ^ k[0], B = word(block + 4) ^ k[1];
        uint32_t C = word(block + 8) ^ k[2], D = word(block + 12) ^ k[3];
        for (int i = 0; i < 32; ++i) {
            const uint32_t key = k[(backwards ? 31 - i : i) % 4];
            const uint32_t TA = A ^ sub((C + rotl(D, 11)) ^ key);
            const uint32_t TB = B ^ sub((D ^ rotl(C, 17)) + key);
            A = C;
            B = D;
            C = TA;
            D = TB;
        }
        put(block, C ^ k[0]);
        put(block + 4, D ^ k[1]);
        put(block + 8, A ^ k[2]);
        put(block + 12, B ^ k[3]);
    }
    void encrypt(uint8_t* block) {
        rounds(block, false);
        mix(block);
    }
    void decrypt(uint8_t* block) {
        uint8_t kept[16];
        std::copy(block, block + 16, kept);
        rounds(block, true);
        mix(kept);
    }
    void set_key(const std::string& password) {
        uint8_t P[256] = {};
        std::copy(password.begin(), password.end(), P);
        const uint32_t L = static_cast<uint32_t>(password.size());
        for (uint32_t j = 0; j < 256; ++j) {
            for (uint32_t i = 0; i < L; i += 2) {
                const uint32_t N2 = crc[(P[i + 1] + j) % 256] & 0xFF;
                uint32_t N1 = crc[(P[i] + 256 - j) % 256] & 0xFF;
                for (uint32_t step = 1; N1 != N2; ++step) {
                    std::swap(sbox[N1], sbox[(N1 + i + step) % 256]);
                    N1 = (N1 + 1) % 256;
                }
            }
        }
        for (uint32_t i = 0; i < L; i += 16)
            encrypt(P + i);
    }
};

// Made-up fixed data, not the format's: the production code takes it at run time.
Rar20CipherData made_up_cipher_data() {
    Rar20CipherData d{{0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u}, {}};
    for (uint32_t i = 0; i < 256; ++i)
        d.initial_sbox[i] = static_cast<uint8_t>(i * 167 + 13);  // odd factor: a permutation
    return d;
}

TEST(Rar20Cipher, KnownAnswersWithSuppliedKeyAndTable) {
    const Rar20CipherData data = made_up_cipher_data();
    ASSERT_TRUE(is_permutation_of_bytes(data.initial_sbox));
    const std::string passwords[] = {"",
                                     "a",
                                     "pw",
                                     "odd",
                                     std::string(16, 'k'),
                                     "seventeen chars!!",
                                     std::string(MAX_PASSWORD_LENGTH, '~')};
    for (const std::string& password : passwords) {
        ReferenceCipher ref(data.initial_key, data.initial_sbox);
        ref.set_key(password);
        Rar20Cipher c;
        set_cipher_key(c, password.c_str(), data);
        ASSERT_EQ(std::memcmp(c.cipher_key, ref.k, sizeof(ref.k)), 0) << password.size();
        ASSERT_EQ(std::memcmp(c.cipher_sbox, ref.sbox, 256), 0) << password.size();

        // Three blocks each way from the key set-up: every block's key follows the ciphertext.
        uint8_t plain[48];
        for (int i = 0; i < 48; ++i)
            plain[i] = static_cast<uint8_t>(i * 29 + 7);
        ReferenceCipher ref_enc = ref, ref_dec = ref;
        Rar20Cipher enc = c, dec = c;
        uint8_t expected[48], got[48];
        std::memcpy(expected, plain, 48);
        std::memcpy(got, plain, 48);
        for (int b = 0; b < 3; ++b) {
            ref_enc.encrypt(expected + 16 * b);
            encrypt_block(enc, got + 16 * b);
        }
        EXPECT_EQ(std::memcmp(got, expected, 48), 0) << password.size();
        EXPECT_EQ(std::memcmp(enc.cipher_key, ref_enc.k, sizeof(ref_enc.k)), 0);
        for (int b = 0; b < 3; ++b) {
            ref_dec.decrypt(expected + 16 * b);
            decrypt_block(dec, got + 16 * b);
        }
        EXPECT_EQ(std::memcmp(got, plain, 48), 0) << password.size();
        EXPECT_EQ(std::memcmp(expected, plain, 48), 0);
        EXPECT_EQ(std::memcmp(dec.cipher_key, ref_dec.k, sizeof(ref_dec.k)), 0);
    }
}

TEST(Rar20Cipher, ZeroCiphertextLeavesTheKeyAlone) {
    Rar20Cipher c;
    set_cipher_key(c, "secret");
    const Rar20Cipher before = c;
    uint8_t block[16] = {};
    decrypt_block(c, block);
    EXPECT_EQ(std::memcmp(c.cipher_key, before.cipher_key, sizeof(c.cipher_key)), 0);
    const uint8_t zeros[16] = {};
    update_cipher_key(c, zeros);
    EXPECT_EQ(std::memcmp(c.cipher_key, before.cipher_key, sizeof(c.cipher_key)), 0);
    // One non-zero byte moves exactly its key word by its CRC table entry.
    uint8_t one[16] = {};
    one[5] = 0x80;
    update_cipher_key(c, one);
    EXPECT_EQ(c.cipher_key[1], before.cipher_key[1] ^ CRC32_TABLE.entries[0x80]);
    EXPECT_EQ(c.cipher_key[0], before.cipher_key[0]);
}

TEST(Rar20Cipher, SubstituteWordMapsEachByte) {
    Rar20Cipher c;
    for (int i = 0; i < 256; ++i)
        c.cipher_sbox[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(substitute_word(c, 0x00FF1080u), 0xFF00EF7Fu);
}

// Code lengths of every kind: complete codes, incomplete and oversubscribed ones, codes longer
// than the lookup, and an empty table. For each, every 16-bit peek decodes alike both ways.
TEST(DecodeTable, LookupEqualsTheSearchForEveryPeek) {
    std::mt19937 random(9);
    std::vector<std::vector<uint8_t>> sets;
    sets.push_back(std::vector<uint8_t>(MAX_ALPHABET, 0));
    sets.push_back(testing::StreamBuilder::default_lz_lengths());
    sets.back().resize(MAX_ALPHABET);
    std::vector<uint8_t> deep(48, 0);
    for (int i = 0; i < 15; ++i)
        deep[i] = static_cast<uint8_t>(i + 1);  // 1, 2, ... 15
    deep[15] = 15;
    sets.push_back(deep);
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> l(1 + random() % MAX_ALPHABET);
        const uint32_t max_length = 1 + random() % 15;
        for (uint8_t& x : l)
            x = static_cast<uint8_t>(random() % (max_length + 1));
        sets.push_back(l);
    }
    DecodeTable table;
    for (const auto& lengths : sets) {
        make_decode_table(lengths.data(), table, static_cast<uint32_t>(lengths.size()));
        for (uint32_t peek = 0; peek < 0x10000; ++peek) {
            uint32_t fast_length, search_length;
            const uint32_t fast = lookup_symbol(table, peek, &fast_length);
            const uint32_t search = decode_symbol_by_search(table, peek, &search_length);
            ASSERT_EQ(fast, search) << "peek " << peek;
            ASSERT_EQ(fast_length, search_length) << "peek " << peek;
        }
    }
}

// Codes assigned independently (testing::canonical_code) decode to their symbols through the
// lookup and the search alike: a fixed set with every length, and random prefix codes of every
// alphabet size, with lengths in the upper bits too (each length is taken mod 16) and symbols
// on both sides of every 64-symbol boundary.
TEST(DecodeTable, CanonicalCodesDecodeToTheirSymbols) {
    std::vector<std::vector<uint8_t>> sets;
    std::vector<uint8_t> fixed(48, 0);
    const uint8_t chosen[] = {2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    for (size_t i = 0; i < sizeof(chosen); ++i)
        fixed[i * 2] = chosen[i];
    sets.push_back(fixed);
    std::mt19937 random(12);
    for (const uint32_t count : {1u, 2u, 19u, 28u, 48u, 63u, 64u, 65u, 127u, 128u, 129u, 257u,
                                 MAX_ALPHABET, MAX_ALPHABET}) {
        for (int round = 0; round < 4; ++round) {
            // Symbols in a random order each take a random length that the code still has
            // room for (a third of them none), so the code is a prefix code.
            std::vector<uint8_t> l(count, 0);
            std::vector<uint32_t> order(count);
            for (uint32_t s = 0; s < count; ++s)
                order[s] = s;
            std::shuffle(order.begin(), order.end(), random);
            uint32_t room = 1u << 15;
            for (const uint32_t s : order) {
                if (random() % 3 == 0) continue;
                const uint32_t want = 1 + random() % 15;
                for (uint32_t len = want; len <= 15; ++len) {
                    if ((1u << (15 - len)) <= room) {
                        l[s] = static_cast<uint8_t>(len);
                        room -= 1u << (15 - len);
                        break;
                    }
                }
            }
            sets.push_back(l);
        }
    }
    DecodeTable table;
    for (const auto& lengths : sets) {
        const testing::CanonicalCode code = testing::canonical_code(lengths);
        std::vector<uint8_t> stored = lengths;
        for (size_t s = 0; s < stored.size(); ++s)
            stored[s] = static_cast<uint8_t>(stored[s] | (s % 3) << 4);
        make_decode_table(stored.data(), table, static_cast<uint32_t>(stored.size()));
        for (uint32_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == 0) continue;
            const uint32_t peek =
                (code.codes[s] << (16 - lengths[s])) | ((1u << (16 - lengths[s])) - 1);
            uint32_t length;
            ASSERT_EQ(lookup_symbol(table, peek & 0xFFFF, &length), s) << lengths.size();
            ASSERT_EQ(length, lengths[s]);
            ASSERT_EQ(decode_symbol_by_search(table, peek & 0xFFFF, &length), s);
            ASSERT_EQ(length, lengths[s]);
        }
    }
}

}  // namespace
}  // namespace vorlune
