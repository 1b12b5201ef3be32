// Test-side builders: a most-significant-bit-first bit writer, a RAR 2.0 stream builder that
// emits table blocks and symbols with canonical codes for lengths the test chooses, and the
// bytes of whole archives (marker, main header, file headers, comment blocks), hostile ones
// included, for the tests to write to scratch files. They cover the decoder's cases that no
// real archive pins down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/audio_predictor.h"
#include "archive/rar20_tables.h"
#include "support/headless_test.h"

namespace vorlune::testing {

class BitWriter {
  public:
    void put(uint32_t value, uint32_t bits);  // the low `bits` bits, most significant first
    std::vector<uint8_t> bytes() const;       // padded with zero bits to a whole byte
    uint64_t bit_count() const { return bit_count_; }

  private:
    std::vector<uint8_t> data_;
    uint64_t bit_count_ = 0;
};

// Canonical codes in the decoder's order: by length, then by symbol value.
struct CanonicalCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};
CanonicalCode canonical_code(const std::vector<uint8_t>& lengths);

class StreamBuilder {
  public:
    // Default LZ tables: literals 9 bits, match symbols 11 (longer than the fast lookup), all
    // distance slots 6, all repeat slots 5.
    static std::vector<uint8_t> default_lz_lengths();
    // Every symbol of every channel 9 bits.
    static std::vector<uint8_t> default_audio_lengths(int channels);

    // A table block giving `lengths` (374 for LZ, 257 per channel for audio). With keep_old
    // the block sends changes to the previous lengths. Code-length codes are all 5 bits;
    // runs of zeros use 17/18 and repeats use 16 unless plain is set.
    void table_block(const std::vector<uint8_t>& lengths, bool audio = false, int channels = 1,
                     bool keep_old = false, bool plain = false);
    // A table block whose first code-length code is 16 (repeat the previous length 3 times).
    void table_block_starting_with_repeat(const std::vector<uint8_t>& lengths);
    // An absolute table block for `lengths`, whose last 11 or more must be 0, ending in the
    // longest item a block can have: code 18 in a 15-bit code and its 7-bit run for those zeros
    // (the lengths before them plain, in 5-bit codes), so that the block may leave the bit
    // register almost empty.
    void table_block_ending_long(const std::vector<uint8_t>& lengths, bool audio = false,
                                 int channels = 1);

    void literal(uint8_t byte);
    void long_match(uint32_t length, uint32_t distance);  // the length as decoded
    void short_match(uint32_t distance);                  // length 2, distance 1-256
    void old_distance_match(int which, uint32_t length);  // which 0-3 (symbols 257-260)
    void repeat_last();                                   // symbol 256
    void table_switch() { main_symbol(SYMBOL_TABLE_BLOCK); }
    // Audio: `actual` on the next channel, through the builder's own predictor.
    void audio_byte(uint8_t actual);
    // The same from the symbol sent: the byte it makes.
    uint8_t audio_symbol(uint8_t symbol);
    void audio_table_switch();

    std::vector<uint8_t> bytes() const { return writer_.bytes(); }
    // The next member of a solid archive: a new byte stream, tables and history kept.
    void start_new_member() { writer_ = BitWriter(); }
    BitWriter& writer() { return writer_; }
    uint32_t old_distance(int which) const { return old_distances_[(index_ - 1 - which) & 3]; }

  private:
    void main_symbol(uint32_t symbol);
    void record(uint32_t distance);
    // The codes and old lengths after a table block for `lengths`.
    void take_lengths(const std::vector<uint8_t>& lengths, bool audio, int channels, bool keep_old);

    BitWriter writer_;
    std::vector<uint8_t> old_lengths_ = std::vector<uint8_t>(MAX_TABLE_LENGTHS, 0);
    CanonicalCode main_, distance_, repeat_;
    CanonicalCode audio_[4];
    bool audio_mode_ = false;
    int channels_ = 1;
    int channel_ = 0;
    AudioPredictor predictor_{};
    uint32_t old_distances_[4] = {};
    uint32_t index_ = 0;
};

// What a file header says; the builder fills in the sizes of the data given.
struct MemberSpec {
    std::string name;
    std::vector<uint8_t> data;  // the packed data as stored
    uint32_t unp_size = 0;
    uint32_t file_crc = 0;
    uint8_t method = '3';
    uint8_t unp_ver = 20;
    uint16_t flags = 0x8000;
    std::vector<uint8_t> extension;  // bytes inside the header after the name
    int32_t head_size_delta = 0;     // added to the head_size written (hostile headers)
    int64_t pack_size_override = -1;
};

std::vector<uint8_t> file_header_block(const MemberSpec& member);
// A non-file block of `type` with `payload` inside its header, and `data` after it when
// has_data (flag 0x8000 and the size field).
std::vector<uint8_t> other_block(uint8_t type, const std::vector<uint8_t>& payload, bool has_data,
                                 const std::vector<uint8_t>& data = {});
std::vector<uint8_t> archive_start(uint16_t main_flags = 0, bool zoberk = false);

// A stored member whose CRC and sizes match `content`.
MemberSpec stored_member(const std::string& name, const std::string& content);

}  // namespace vorlune::testing
