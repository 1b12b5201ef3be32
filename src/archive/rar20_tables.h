// The constant data of the RAR 2.0 compressed format: the length and distance slot tables, the
// alphabet sizes and the meaning of the main alphabet's symbols. Shared by the decoder and the
// archive writer's encoder, so both speak exactly the same format.
#pragma once

#include <cstdint>

namespace vorlune {

// The sliding window: every position is taken modulo its size.
inline constexpr uint32_t WINDOW_SIZE = 0x100000;
inline constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Alphabet sizes.
inline constexpr uint32_t MAIN_ALPHABET = 298;       // literals and match codes
inline constexpr uint32_t DISTANCE_ALPHABET = 48;    // distance slots
inline constexpr uint32_t REPEAT_ALPHABET = 28;      // length slots of the 257-260 matches
inline constexpr uint32_t BIT_LENGTH_ALPHABET = 19;  // code-length codes of a table block
inline constexpr uint32_t AUDIO_ALPHABET = 257;      // 256 deltas and the table code
inline constexpr uint32_t MAX_AUDIO_CHANNELS = 4;
inline constexpr uint32_t MAX_ALPHABET = MAIN_ALPHABET;  // the largest of them

// A table block in LZ mode carries the lengths of main, distance and repeat tables in a row.
inline constexpr uint32_t LZ_TABLE_LENGTHS = MAIN_ALPHABET + DISTANCE_ALPHABET + REPEAT_ALPHABET;
inline constexpr uint32_t MAX_TABLE_LENGTHS = AUDIO_ALPHABET * MAX_AUDIO_CHANNELS;  // 1028

// Codes are at most this long; the code-length codes are sent in this many bits each.
inline constexpr uint32_t MAX_CODE_LENGTH = 15;
inline constexpr uint32_t BIT_LENGTH_FIELD_BITS = 4;

// Symbols of the main alphabet.
inline constexpr uint32_t SYMBOL_REPEAT_LAST = 256;   // last match again
inline constexpr uint32_t SYMBOL_OLD_DISTANCE = 257;  // 257-260: 1st-4th most recent distance
inline constexpr uint32_t OLD_DISTANCE_SYMBOLS = 4;
inline constexpr uint32_t SYMBOL_SHORT_MATCH = 261;  // 261-268: length 2, short distance
inline constexpr uint32_t SHORT_MATCH_SYMBOLS = 8;
inline constexpr uint32_t SYMBOL_TABLE_BLOCK = 269;  // a new table block follows
inline constexpr uint32_t SYMBOL_LONG_MATCH = 270;   // 270-297: length slot = symbol - 270
inline constexpr uint32_t LONG_MATCH_SYMBOLS = 28;
// In audio mode, symbol 256 of a channel's table is the table code.
inline constexpr uint32_t AUDIO_SYMBOL_TABLE_BLOCK = 256;

// Code-length codes of a table block: 0-15 add to the previous length (mod 16); 16 repeats
// the previous new length 3-6 times (2 extra bits); 17 writes 3-10 zeros (3 bits); 18 writes
// 11-138 zeros (7 bits).
inline constexpr uint32_t BIT_LENGTH_REPEAT = 16;
inline constexpr uint32_t BIT_LENGTH_ZEROS_SHORT = 17;
inline constexpr uint32_t BIT_LENGTH_ZEROS_LONG = 18;

// Table block header bits, counted in the 16-bit peek at the block's start.
inline constexpr uint32_t TABLE_FLAG_AUDIO = 0x8000;
inline constexpr uint32_t TABLE_FLAG_KEEP_OLD = 0x4000;  // lengths are changes to the old ones

// Length slots: length = LENGTH_BASE[i] + extra bits + 3 for long matches (+2 for 257-260).
inline constexpr uint8_t LENGTH_BASE[28] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                            12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                            64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LENGTH_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint32_t LONG_MATCH_MIN_LENGTH = 3;
inline constexpr uint32_t OLD_DISTANCE_MIN_LENGTH = 2;
inline constexpr uint32_t SHORT_MATCH_LENGTH = 2;

// Distance slots: distance = DIST_BASE[d] + extra bits + 1.
inline constexpr uint32_t DIST_BASE[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr uint8_t DIST_BITS[48] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Short distances of the 261-268 matches: distance = SHORT_DIST_BASE[i] + extra bits + 1.
inline constexpr uint8_t SHORT_DIST_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t SHORT_DIST_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Matches at these distances or more carry implied extra length: long matches get +1 at
// 0x2000 and +1 more at 0x40000; 257-260 matches also get +1 at 0x101.
inline constexpr uint32_t DISTANCE_BONUS_NEAR = 0x101;
inline constexpr uint32_t DISTANCE_BONUS_MID = 0x2000;
inline constexpr uint32_t DISTANCE_BONUS_FAR = 0x40000;

}  // namespace vorlune
