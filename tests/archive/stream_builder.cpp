// Test-side builders; see stream_builder.h.
#include "stream_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archive/container.h"
#include "archive/crc32.h"
#include "archive/little_endian.h"
#include "support/headless_test.h"

namespace vorlune::testing {

// Builds packed streams and archive blocks for the tests. Bits gather in a BitWriter, and a table
// block both sends code lengths and keeps the same lengths and their canonical codes in the
// builder, so one has to come before the first symbol that uses them. Symbol writers look up those
// codes, add extra bits and update the ring of old distances or the audio predictor, so that later
// symbols are coded against the history made so far. The free functions at the end lay out the
// marker, headers and member data as bytes.
void BitWriter::put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
        // A zero byte is added only when the last one is full, so just the 1 bits need setting and
        // the unused tail is already padding. On an empty writer, put(5, 3) leaves 0xA0.
        if (bit_count_ % 8 == 0) data_.push_back(0);
        if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
        ++bit_count_;
    }
}

std::vector<uint8_t> BitWriter::bytes() const {
    return data_;
}

// Written again here rather than taken from the writer, so that a wrong code in either shows up
// as a stream the decoder reads differently.
CanonicalCode canonical_code(const std::vector<uint8_t>& lengths) {
    CanonicalCode c;
    c.lengths = lengths;
    c.codes.assign(lengths.size(), 0);
    uint32_t n[16] = {};
    for (uint8_t l : lengths)
        ++n[l & 15];
    // Length 0 means no code, so those symbols must not take up code space. For lengths {2, 1, 0,
    // 2}, next[1] is 0 and next[2] is (0 + 1) << 1 = 2, giving symbol 1 the code 0, symbol 0 the
    // code 10 and symbol 3 the code 11.
    n[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int l = 1; l < 16; ++l) {
        code = (code + n[l - 1]) << 1;
        next[l] = code;
    }
    // Going through symbols in rising order is what ranks equal lengths by symbol value. Lengths
    // may be at most 15, the last index of next.
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) c.codes[s] = next[lengths[s]]++;
    }
    return c;
}

// The order main, distance, repeat is the one take_lengths cuts the list by.
std::vector<uint8_t> StreamBuilder::default_lz_lengths() {
    std::vector<uint8_t> l(LZ_TABLE_LENGTHS, 0);
    for (uint32_t s = 0; s < 256; ++s)
        l[s] = 9;
    for (uint32_t s = 256; s < MAIN_ALPHABET; ++s)
        l[s] = 11;
    for (uint32_t s = 0; s < DISTANCE_ALPHABET; ++s)
        l[MAIN_ALPHABET + s] = 6;
    for (uint32_t s = 0; s < REPEAT_ALPHABET; ++s)
        l[MAIN_ALPHABET + DISTANCE_ALPHABET + s] = 5;
    return l;
}

std::vector<uint8_t> StreamBuilder::default_audio_lengths(int channels) {
    return std::vector<uint8_t>(AUDIO_ALPHABET * channels, 9);
}

void StreamBuilder::table_block(const std::vector<uint8_t>& lengths, bool audio, int channels,
                                bool keep_old, bool plain) {
    writer_.put(audio ? 1 : 0, 1);
    writer_.put(keep_old ? 1 : 0, 1);
    if (audio) writer_.put(static_cast<uint32_t>(channels - 1), 2);
    // With every code-length symbol at 5 bits, each canonical code equals its symbol number, so
    // the items below are written as plain 5-bit numbers.
    for (uint32_t i = 0; i < BIT_LENGTH_ALPHABET; ++i)
        writer_.put(5, 4);  // codes 0..18, 5 bits
    const size_t count = lengths.size();
    // For an absolute block the base stays zero, so a difference from it is the length itself.
    std::vector<uint8_t> base(count, 0);
    if (keep_old) std::copy(old_lengths_.begin(), old_lengths_.begin() + count, base.begin());
    for (size_t i = 0; i < count;) {
        if (!plain && !keep_old && lengths[i] == 0) {
            size_t run = 0;
            // 138 is 11 plus 127, the most the 7-bit count holds. A run of 150 zeros becomes an
            // item for 138 and then one for 12.
            while (i + run < count && lengths[i + run] == 0 && run < 138)
                ++run;
            if (run >= 11) {
                writer_.put(BIT_LENGTH_ZEROS_LONG, 5);
                writer_.put(static_cast<uint32_t>(run - 11), 7);
                i += run;
                continue;
            }
            // Here the run is 3 to 10, so run - 3 fits 3 bits. Runs of one or two zeros go on to
            // the code below.
            if (run >= 3) {
                writer_.put(BIT_LENGTH_ZEROS_SHORT, 5);
                writer_.put(static_cast<uint32_t>(run - 3), 3);
                i += run;
                continue;
            }
        }
        // A repeat copies the length before it, so it cannot come first. Two count bits reach 3 to
        // 6: eight lengths of 9 after a different one go out as one plain 9, a repeat of 6 and
        // another plain 9.
        if (!plain && !keep_old && i > 0) {
            size_t run = 0;
            while (i + run < count && lengths[i + run] == lengths[i - 1] && run < 6)
                ++run;
            if (run >= 3) {
                writer_.put(BIT_LENGTH_REPEAT, 5);
                writer_.put(static_cast<uint32_t>(run - 3), 2);
                i += run;
                continue;
            }
        }
        // Differences wrap modulo 16. Going from 9 to 5 sends 12, and 9 + 12 = 21 gives 5 again.
        writer_.put((lengths[i] - base[i]) & 15, 5);
        ++i;
    }
    take_lengths(lengths, audio, channels, keep_old);
}

void StreamBuilder::table_block_ending_long(const std::vector<uint8_t>& lengths, bool audio,
                                            int channels) {
    writer_.put(audio ? 1 : 0, 1);
    writer_.put(0, 1);
    if (audio) writer_.put(static_cast<uint32_t>(channels - 1), 2);
    std::vector<uint8_t> code_lengths(BIT_LENGTH_ALPHABET, 5);
    // Without 16 and 17, the symbols 0 to 15 keep 5-bit codes equal to their values, and 18 gets
    // the first 15-bit code after them, 16 << 10.
    code_lengths[BIT_LENGTH_REPEAT] = 0;
    code_lengths[BIT_LENGTH_ZEROS_SHORT] = 0;
    code_lengths[BIT_LENGTH_ZEROS_LONG] = 15;
    for (uint8_t l : code_lengths)
        writer_.put(l, 4);
    const CanonicalCode code = canonical_code(code_lengths);
    // Only the last 138 zeros at most go into the final item; with 150 at the end, the loop below
    // sends the first 12 plain. Fewer than 11 would make zeros - 11 wrap.
    size_t zeros = 0;
    while (zeros < 138 && zeros < lengths.size() && lengths[lengths.size() - 1 - zeros] == 0)
        ++zeros;
    for (size_t i = 0; i + zeros < lengths.size(); ++i)
        writer_.put(code.codes[lengths[i]], 5);
    writer_.put(code.codes[BIT_LENGTH_ZEROS_LONG], 15);
    writer_.put(static_cast<uint32_t>(zeros - 11), 7);
    take_lengths(lengths, audio, channels, false);
}

void StreamBuilder::take_lengths(const std::vector<uint8_t>& lengths, bool audio, int channels,
                                 bool keep_old) {
    // An absolute block forgets all earlier lengths. With keep_old, entries past the end of a
    // shorter list survive as the base for a later, longer one.
    if (!keep_old) std::fill(old_lengths_.begin(), old_lengths_.end(), 0);
    std::copy(lengths.begin(), lengths.end(), old_lengths_.begin());

    audio_mode_ = audio;
    if (audio) {
        channels_ = channels;
        // The channel position carries over a table change unless the new block has too few
        // channels: position 3 with two channels restarts at 0.
        if (channel_ >= channels_) channel_ = 0;
        for (int c = 0; c < channels; ++c) {
            audio_[c] = canonical_code(std::vector<uint8_t>(
                lengths.begin() + AUDIO_ALPHABET * c, lengths.begin() + AUDIO_ALPHABET * (c + 1)));
        }
    } else {
        main_ =
            canonical_code(std::vector<uint8_t>(lengths.begin(), lengths.begin() + MAIN_ALPHABET));
        distance_ = canonical_code(std::vector<uint8_t>(
            lengths.begin() + MAIN_ALPHABET, lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET));
        repeat_ = canonical_code(std::vector<uint8_t>(
            lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET, lengths.end()));
    }
}

void StreamBuilder::table_block_starting_with_repeat(const std::vector<uint8_t>& lengths) {
    // The first three lengths must be 0 for the block to describe `lengths`.
    writer_.put(0, 2);
    for (uint32_t i = 0; i < BIT_LENGTH_ALPHABET; ++i)
        writer_.put(5, 4);
    // No length precedes this item in the block, so the repeat has nothing of its own to copy. It
    // covers positions 0 to 2, and the plain lengths resume at 3.
    writer_.put(BIT_LENGTH_REPEAT, 5);
    writer_.put(0, 2);  // 3 times
    for (size_t i = 3; i < lengths.size(); ++i)
        writer_.put(lengths[i] & 15, 5);
    std::fill(old_lengths_.begin(), old_lengths_.end(), 0);
    std::copy(lengths.begin(), lengths.end(), old_lengths_.begin());
    audio_mode_ = false;
    main_ = canonical_code(std::vector<uint8_t>(lengths.begin(), lengths.begin() + MAIN_ALPHABET));
    distance_ = canonical_code(std::vector<uint8_t>(
        lengths.begin() + MAIN_ALPHABET, lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET));
    repeat_ = canonical_code(
        std::vector<uint8_t>(lengths.begin() + MAIN_ALPHABET + DISTANCE_ALPHABET, lengths.end()));
}

void StreamBuilder::main_symbol(uint32_t symbol) {
    // A zero-length code would write no bits and the symbol would silently vanish from the stream.
    // Before any LZ table block the list is empty and at() throws.
    if (main_.lengths.at(symbol) == 0) throw std::logic_error("symbol has no code");
    writer_.put(main_.codes[symbol], main_.lengths[symbol]);
}

// The ring holds four distances and index_ only counts up, so the newest is at (index_ - 1) & 3
// and each new one overwrites the oldest.
void StreamBuilder::record(uint32_t distance) {
    old_distances_[index_++ & 3] = distance;
}

void StreamBuilder::literal(uint8_t byte) {
    main_symbol(byte);
}

void StreamBuilder::long_match(uint32_t length, uint32_t distance) {
    uint32_t coded = length;
    // The decoder lengthens far matches, so the bonus is taken off before coding to make the
    // decoded length come out as asked.
    if (distance >= DISTANCE_BONUS_MID) --coded;
    if (distance >= DISTANCE_BONUS_FAR) --coded;
    if (coded < LONG_MATCH_MIN_LENGTH || coded > 258) throw std::logic_error("length not codable");
    // Searching down finds the highest slot whose base does not exceed the value; the extra bits
    // carry the remainder. The distance search does the same with distance - 1, so distances start
    // at 1.
    uint32_t slot = 27;
    while (LENGTH_BASE[slot] + LONG_MATCH_MIN_LENGTH > coded)
        --slot;
    main_symbol(SYMBOL_LONG_MATCH + slot);
    writer_.put(coded - LONG_MATCH_MIN_LENGTH - LENGTH_BASE[slot], LENGTH_BITS[slot]);
    uint32_t d = 47;
    while (DIST_BASE[d] + 1 > distance)
        --d;
    writer_.put(distance_.codes[d], distance_.lengths[d]);
    writer_.put(distance - 1 - DIST_BASE[d], DIST_BITS[d]);
    record(distance);
}

void StreamBuilder::short_match(uint32_t distance) {
    uint32_t slot = 7;
    while (SHORT_DIST_BASE[slot] + 1u > distance)
        --slot;
    main_symbol(SYMBOL_SHORT_MATCH + slot);
    writer_.put(distance - 1 - SHORT_DIST_BASE[slot], SHORT_DIST_BITS[slot]);
    record(distance);
}

void StreamBuilder::old_distance_match(int which, uint32_t length) {
    // The distance is read first because the length bonus depends on it, here with one more
    // threshold than in long_match.
    const uint32_t distance = old_distance(which);
    uint32_t coded = length;
    if (distance >= DISTANCE_BONUS_NEAR) --coded;
    if (distance >= DISTANCE_BONUS_MID) --coded;
    if (distance >= DISTANCE_BONUS_FAR) --coded;
    if (coded < OLD_DISTANCE_MIN_LENGTH || coded > 257)
        throw std::logic_error("length not codable");
    uint32_t slot = 27;
    while (LENGTH_BASE[slot] + OLD_DISTANCE_MIN_LENGTH > coded)
        --slot;
    main_symbol(SYMBOL_OLD_DISTANCE + which);
    writer_.put(repeat_.codes[slot], repeat_.lengths[slot]);
    writer_.put(coded - OLD_DISTANCE_MIN_LENGTH - LENGTH_BASE[slot], LENGTH_BITS[slot]);
    // The reused distance is added again, not moved. With 10, 20, 30, 40 newest first, choosing 20
    // leaves 20, 10, 20, 30.
    record(distance);
}

void StreamBuilder::repeat_last() {
    main_symbol(SYMBOL_REPEAT_LAST);
    // The ring advances although no distance is sent, so 10, 20, 30, 40 newest first becomes 10,
    // 10, 20, 30.
    old_distances_[index_ & 3] = old_distances_[(index_ - 1) & 3];
    ++index_;
}

void StreamBuilder::audio_byte(uint8_t actual) {
    // The symbol is prediction minus byte, modulo 256: predicted 10 and actual 12 send 254.
    const uint8_t delta = static_cast<uint8_t>(expected_audio_byte(predictor_, channel_) - actual);
    writer_.put(audio_[channel_].codes.at(delta), audio_[channel_].lengths[delta]);
    // The predictor advances only after the symbol is worked out, and before the channel moves on,
    // so the next prediction for this channel includes this byte.
    predict_audio_byte(predictor_, channel_, delta);
    if (++channel_ == channels_) channel_ = 0;
}

uint8_t StreamBuilder::audio_symbol(uint8_t symbol) {
    // Solves the subtraction in audio_byte for the byte: predicted 10 and symbol 254 give 12.
    // Passing that on makes audio_byte send the same symbol, since the predictor has not advanced
    // in between.
    const uint8_t actual = static_cast<uint8_t>(expected_audio_byte(predictor_, channel_) - symbol);
    audio_byte(actual);
    return actual;
}

// Uses the current channel's code but leaves the channel and predictor alone, as no sound byte is
// made.
void StreamBuilder::audio_table_switch() {
    writer_.put(audio_[channel_].codes.at(AUDIO_SYMBOL_TABLE_BLOCK),
                audio_[channel_].lengths[AUDIO_SYMBOL_TABLE_BLOCK]);
}

std::vector<uint8_t> file_header_block(const MemberSpec& m) {
    FileHeader h{};  // head_crc 0: the reader ignores it
    h.head_type = BLOCK_FILE;
    h.head_flags = m.flags;
    // The delta changes only the size stated, not the bytes appended below, so the two can be made
    // to disagree.
    h.head_size = static_cast<uint16_t>(FILE_HEADER_SIZE + m.name.size() + m.extension.size() +
                                        m.head_size_delta);
    // Any override from 0 up replaces the stated size while the real data still follows; a
    // negative one means the data's own size.
    h.pack_size = m.pack_size_override >= 0 ? static_cast<uint32_t>(m.pack_size_override)
                                            : static_cast<uint32_t>(m.data.size());
    h.unp_size = m.unp_size;
    h.file_crc = m.file_crc;
    h.unp_ver = m.unp_ver;
    h.method = m.method;
    h.name_size = static_cast<uint16_t>(m.name.size());
    h.attributes = DOS_ATTRIBUTE_ARCHIVE;
    std::vector<uint8_t> b(FILE_HEADER_SIZE);
    store_file_header(h, b.data());
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.insert(b.end(), m.extension.begin(), m.extension.end());
    b.insert(b.end(), m.data.begin(), m.data.end());
    return b;
}

std::vector<uint8_t> other_block(uint8_t type, const std::vector<uint8_t>& payload, bool has_data,
                                 const std::vector<uint8_t>& data) {
    const uint32_t fixed = BLOCK_HEADER_SIZE + (has_data ? 4 : 0);
    std::vector<uint8_t> b(fixed);
    b[2] = type;
    store_le16(&b[3], has_data ? BLOCK_FLAG_HAS_DATA : 0);
    // The header size counts the payload but not the data, whose size has its own field at offset
    // 7. Bytes 0 and 1 stay zero.
    store_le16(&b[5], static_cast<uint32_t>(fixed + payload.size()));
    if (has_data) store_le32(&b[7], static_cast<uint32_t>(data.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (has_data) b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> archive_start(uint16_t main_flags, bool zoberk) {
    std::vector<uint8_t> b(SIGNATURE_SIZE + MAIN_HEADER_SIZE);
    // Only the marker differs between the two kinds; the main header after it is built the same
    // way.
    std::memcpy(b.data(), zoberk ? ZOBERK_SIGNATURE : RAR_SIGNATURE, SIGNATURE_SIZE);
    MainHeader h{};
    h.head_type = BLOCK_MAIN;
    h.head_flags = main_flags;
    h.head_size = MAIN_HEADER_SIZE;
    store_main_header(h, b.data() + SIGNATURE_SIZE);
    return b;
}

MemberSpec stored_member(const std::string& name, const std::string& content) {
    MemberSpec m;
    m.name = name;
    // Stored data is the content itself, so the unpacked size and CRC come straight from it, and
    // file_header_block takes the packed size from the same bytes.
    m.data.assign(content.begin(), content.end());
    m.unp_size = static_cast<uint32_t>(content.size());
    m.file_crc = crc32_of(content.data(), content.size());
    m.method = '0';
    return m;
}

}  // namespace vorlune::testing
