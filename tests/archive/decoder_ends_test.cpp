// The decoder's loops at the ends they must stop at. The audio loop runs rounds in blocks of
// three with no test but a count, and reads its input up to a bound worked out from the end of
// the buffered data; a bound one round off, or a looser one, shows here as a wrong length, wrong
// bytes, a wrong bit position or a fault, not as a hang (a watchdog ends one) or stray bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "archive/bit_input.h"
#include "archive/rar20_decoder.h"
#include "stream_builder.h"
#include "support/decoder_support.h"
#include "support/watchdog.h"

namespace vorlune {
namespace {

using testing::InputEdge;
using testing::StreamBuilder;
using testing::TestDecoder;

constexpr std::chrono::seconds CASE_LIMIT{5};

// A stream, what it decodes to, and where each symbol's bits begin: symbol i from starts[i]
// (starts[n] is the end), the output having made[i] bytes before it.
struct Stream {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> out;
    std::vector<uint64_t> starts;
    std::vector<size_t> made;
};

void mark_symbol(Stream& s, StreamBuilder& b) {
    s.starts.push_back(b.writer().bit_count());
    s.made.push_back(s.out.size());
}

// Audio until `bits` are written, a random walk on each channel, in codes of 8 bits and 11 (the
// symbols from 128 on, longer than the lookup), so that rounds take varying numbers of input
// bytes; or, `long_codes`, of 14 and 15, so that they take as many as they can.
Stream audio_stream(int channels, uint32_t seed, uint64_t bits, bool long_codes = false) {
    std::vector<uint8_t> lengths(AUDIO_ALPHABET * channels);
    const uint8_t small = long_codes ? 14 : 8, large = long_codes ? 15 : 11;
    for (size_t i = 0; i < lengths.size(); ++i)
        lengths[i] = i % AUDIO_ALPHABET < 128 ? small : large;
    StreamBuilder b;
    Stream s;
    b.table_block(lengths, true, channels);
    std::mt19937 random(seed);
    uint8_t value[4] = {128, 90, 160, 30};
    for (size_t i = 0; b.writer().bit_count() < bits; ++i) {
        mark_symbol(s, b);
        uint8_t& v = value[i % channels];
        v = static_cast<uint8_t>(v + static_cast<int>(random() % 41) - 20);
        b.audio_byte(v);
        s.out.push_back(v);
    }
    mark_symbol(s, b);
    s.packed = b.bytes();
    return s;
}

// LZ literals in 9-bit codes, and matches as long as a step can take: 15-bit match codes, the far
// distance slots in 15 bits too with up to 16 extra bits; until `bits` are written.
Stream lz_stream(uint32_t seed, uint64_t bits) {
    std::vector<uint8_t> lengths = StreamBuilder::default_lz_lengths();
    for (uint32_t i = 256; i < MAIN_ALPHABET; ++i)
        lengths[i] = 15;
    for (uint32_t i = 32; i < DISTANCE_ALPHABET; ++i)
        lengths[MAIN_ALPHABET + i] = 15;
    StreamBuilder b;
    Stream s;
    b.table_block(lengths);
    std::mt19937 random(seed);
    auto copy = [&s](uint32_t length, uint32_t distance) {
        for (uint32_t i = 0; i < length; ++i)
            s.out.push_back(s.out[s.out.size() - distance]);
    };
    while (b.writer().bit_count() < bits) {
        mark_symbol(s, b);
        const uint32_t kind = s.out.size() < 256 ? 0 : random() % 4;
        if (kind < 2) {
            const uint8_t byte = static_cast<uint8_t>(random());
            b.literal(byte);
            s.out.push_back(byte);
        } else if (kind == 2) {
            // Long enough for the extra length implied at any distance.
            const uint32_t length = 5 + random() % 60;
            const uint32_t distance = 1 + random() % s.out.size();
            b.long_match(length, distance);
            copy(length, distance);
        } else {
            const uint32_t distance = 1 + random() % 256;
            b.short_match(distance);
            copy(2, distance);
        }
    }
    mark_symbol(s, b);
    s.packed = b.bytes();
    return s;
}

// A stream and its builder, for streams that share their start.
struct StreamWriter {
    StreamBuilder b;
    Stream s;
    std::mt19937 random;

    void literal() {
        mark_symbol(s, b);
        const auto byte = static_cast<uint8_t>(random());
        b.literal(byte);
        s.out.push_back(byte);
    }
    void short_match(uint32_t distance) {
        mark_symbol(s, b);
        b.short_match(distance);
        for (int i = 0; i < 2; ++i)
            s.out.push_back(s.out[s.out.size() - distance]);
    }
    void audio_symbol() {  // below 230: see EndBlockStreams
        mark_symbol(s, b);
        s.out.push_back(b.audio_symbol(static_cast<uint8_t>(random() % 230)));
    }
};

// Streams with a table block that may leave the bit register almost empty, ending where the
// test asks: LZ literals in 9-bit codes and short matches (runs of literals that end on a code
// looked up ahead) fill the stream up to it; an audio stream then has a few rounds of its own
// and a table code on channel 0. The block ends on a run of `zeros` zero lengths (11 to 27): its
// refills fall at other places for other runs. Symbols follow: LZ ones as before, or audio
// symbols in 15-bit codes, so that a refill moves the input on by as much as it can.
class EndBlockStreams {
  public:
    // Blocks can end from `first_end` (in bits) on.
    EndBlockStreams(int channels, uint32_t zeros, uint64_t first_end)
        : channels_(channels), zeros_(zeros) {
        base_.random.seed(static_cast<uint32_t>(channels));
        base_.b.table_block(StreamBuilder::default_lz_lengths());
        base_.literal();
        StreamWriter probe = base_;
        const uint64_t from = probe.b.writer().bit_count();
        blocks_before_the_end(probe);
        // Those bits are the same whatever comes before them. The rest, at least 8 matches'
        // worth, is left to make().
        fill_ = first_end - (probe.b.writer().bit_count() - from) - from;
        while (fill_ >= 9 + 8 * 13 + 9) {
            base_.literal();
            fill_ -= 9;
        }
        first_end_ = first_end;
    }

    // The block ending at `end` bits, symbols after it up to `length` bits; made in `w` (whose
    // storage is used again).
    const Stream& make(uint64_t end, uint64_t length, StreamWriter& w) const {
        w = base_;
        // Literals (9 bits) and short matches at distance 1 (13 bits) make any number of bits
        // from 96 on.
        const uint64_t fill = fill_ + (end - first_end_);
        uint64_t matches = 0;
        while ((fill - 13 * matches) % 9 != 0)
            ++matches;
        for (uint64_t i = 0; i < (fill - 13 * matches) / 9; ++i)
            w.literal();
        for (uint64_t i = 0; i < matches; ++i)
            w.short_match(1);
        blocks_before_the_end(w);
        EXPECT_EQ(w.b.writer().bit_count(), end);
        while (w.b.writer().bit_count() < length) {
            if (channels_ > 0) {
                w.audio_symbol();
            } else if (w.random() % 4 != 0) {
                w.literal();
            } else {
                w.short_match(1 + w.random() % 256);
            }
        }
        mark_symbol(w.s, w.b);
        w.s.packed = w.b.bytes();
        return w.s;
    }

  private:
    void blocks_before_the_end(StreamWriter& w) const {
        w.b.table_switch();
        if (channels_ == 0) {
            std::vector<uint8_t> lz = StreamBuilder::default_lz_lengths();
            std::fill(lz.end() - zeros_, lz.end(), uint8_t(0));  // repeat lengths only
            w.b.table_block_ending_long(lz);
            return;
        }
        std::vector<uint8_t> audio(AUDIO_ALPHABET * channels_, 15);
        w.b.table_block(audio, true, channels_);
        for (int i = 0; i < 4 * channels_; ++i)
            w.audio_symbol();
        w.b.audio_table_switch();
        // The last channel's last symbols (the table code, and those from 230 up at most) get
        // none.
        std::fill(audio.end() - zeros_, audio.end(), uint8_t(0));
        w.b.table_block_ending_long(audio, true, channels_);
    }

    const int channels_;
    const uint32_t zeros_;
    StreamWriter base_;
    uint64_t fill_;
    uint64_t first_end_;
};

// Decodes the stream's first `cut` bytes (all of them: the whole stream). Whole streams decode
// exactly. Every symbol whose bits are all there is decoded; only a step begun on real bits may
// go on into zeros: up to 51 bits in LZ mode, a single symbol in audio mode (a step near the end
// of the data takes one).
void expect_decodes_up_to(TestDecoder& dec, TestDecoder& padded, const Stream& s, size_t cut,
                          bool lz) {
    const std::vector<uint8_t> packed(s.packed.begin(), s.packed.begin() + cut);
    std::vector<uint8_t> result;
    // A cut member claims more than its data can make, so that the output's end
    // never stops it.
    const bool whole_stream = cut == s.packed.size();
    const UnpackStatus status = dec.run(
        packed, static_cast<uint32_t>(s.out.size() + (whole_stream ? 0 : 1000)), false, result);
    const uint64_t consumed = packed_bits_consumed(*dec.d);
    ASSERT_FALSE(dec.wrote_past_output);
    if (whole_stream) {
        ASSERT_EQ(status, UnpackStatus::COMPLETE);
        ASSERT_TRUE(result == s.out);
        ASSERT_EQ(consumed, s.starts.back());
        return;
    }
    const uint64_t end = 8 * uint64_t(cut);
    const size_t whole =
        std::upper_bound(s.starts.begin() + 1, s.starts.end(), end) - s.starts.begin() - 1;
    const size_t begun =
        std::lower_bound(s.starts.begin(), s.starts.end() - 1, end) - s.starts.begin();
    ASSERT_EQ(status, UnpackStatus::TRUNCATED);
    ASSERT_GE(result.size(), s.made[whole]);
    ASSERT_TRUE(std::equal(s.out.begin(), s.out.begin() + s.made[whole], result.begin()));
    ASSERT_GE(consumed, s.starts[whole]);
    if (lz) {
        ASSERT_LT(consumed, end + 51);
        // Data that ends where a symbol does starts no step after it.
        if (begun == whole) {
            ASSERT_EQ(result.size(), s.made[whole]);
        }
    } else {
        ASSERT_EQ(result.size(), s.made[begun]);
        ASSERT_LT(consumed, end + 15);
    }
    // Past the end, only zeros: the same bytes with zero bytes after them make the same output.
    std::vector<uint8_t> zeros_after(packed);
    zeros_after.resize(packed.size() + 16, 0);
    std::vector<uint8_t> again;
    ASSERT_EQ(padded.run(zeros_after, static_cast<uint32_t>(result.size()), false, again),
              UnpackStatus::COMPLETE);
    ASSERT_TRUE(again == result);
}

// expect_decodes_up_to as one named case: the name in the trace and with the watchdog.
void decode_case(testing::Watchdog& watchdog, const std::string& stream, TestDecoder& dec,
                 TestDecoder& padded, const Stream& s, size_t cut, bool lz) {
    const std::string name = stream + ", " + ::testing::PrintToString(cut) + " packed bytes";
    SCOPED_TRACE(name);
    watchdog.next_case(name);
    expect_decodes_up_to(dec, padded, s, cut, lz);
}

// Members whose audio ends at every place in a block of three rounds and in a round, for every
// channel count: the last stretch of rounds after an adaptation (and after a run's RUN_ROUNDS)
// is 0 to 31 long, with 0 to C - 1 bytes of a round after it. Each ends either where the
// output does (more data follows) or where the packed data does (the input bound stops the
// rounds). A loop that goes one round too far or stops one short of a limit it waits for gives
// too many bytes, wrong ones, a wrong bit position, or spins until the watchdog ends it.
TEST(Rar20Decoder, AudioRoundsEndExactlyAtEveryPlaceOfABlock) {
    testing::Watchdog watchdog(CASE_LIMIT);
    for (int channels = 1; channels <= 4; ++channels) {
        const uint32_t c = static_cast<uint32_t>(channels);
        // Room for the longest member and 512 symbols of data after it.
        const Stream s = audio_stream(channels, 5 + c, 8 * 2 * c * (1024 + 32) + 8 * 512);
        TestDecoder dec(InputEdge::GUARDED);
        for (uint32_t base : {64u, 1024u}) {
            for (uint32_t stretch = 0; stretch < 32; ++stretch) {
                for (uint32_t part = 0; part < c; ++part) {
                    for (bool data_after : {true, false}) {
                        const uint32_t size = c * (base + stretch) + part;
                        SCOPED_TRACE(::testing::Message()
                                     << channels << " channels, " << size << " bytes"
                                     << (data_after ? ", data after them" : ", data ends there"));
                        watchdog.next_case(::testing::PrintToString(channels) + " channels, " +
                                           ::testing::PrintToString(size) + " bytes");
                        ASSERT_LT(size + 512, s.out.size());
                        // The end-of-member check reads one more symbol where data follows.
                        const uint64_t bits = s.starts[size + (data_after ? 1 : 0)];
                        const std::vector<uint8_t> packed(
                            s.packed.begin(), data_after
                                                  ? s.packed.end()
                                                  : s.packed.begin() + (s.starts[size] + 7) / 8);
                        std::vector<uint8_t> result;
                        ASSERT_EQ(dec.run(packed, size, false, result), UnpackStatus::COMPLETE);
                        ASSERT_EQ(result.size(), size);
                        ASSERT_FALSE(dec.wrote_past_output);
                        ASSERT_TRUE(std::equal(result.begin(), result.end(), s.out.begin()));
                        ASSERT_EQ(packed_bits_consumed(*dec.d), bits);
                    }
                }
            }
        }
    }
}

// Both loops on data that lies at the edge of readable memory: the caller's bytes end where an
// unreadable page begins, and so does the decoder's input buffer, which the first fill of a
// stream longer than the buffer fills to its last byte. Streams are read whole, and cut: long
// ones around a full buffer, short ones at every byte of their second half. A loop reading
// further than its bound faults at the edge, or takes the test source's 0xFF filling for data
// that follows (wrong bytes) or for the zeros past the end, or takes zeros for data that is
// not there (symbols that begin past the end, bits taken beyond what a step begun on real bits
// can take).
TEST(Rar20Decoder, LoopsReadNoFurtherThanTheBufferedData) {
    testing::Watchdog watchdog(CASE_LIMIT);
    struct Length {
        uint64_t bytes;
        size_t first_cut, last_cut;  // the cuts, the last one left out
    };
    const Length lengths[] = {{INPUT_CAPACITY + 400, INPUT_CAPACITY - 8, INPUT_CAPACITY + 9},
                              {1200, 600, 1200}};
    TestDecoder dec(InputEdge::GUARDED), padded;
    for (int channels = 0; channels <= 4; ++channels) {  // 0: LZ
        for (const Length& length : lengths) {
            for (uint32_t seed = 0; seed < 4; ++seed) {
                const Stream s =
                    channels == 0 ? lz_stream(seed, 8 * length.bytes)
                                  : audio_stream(channels, seed, 8 * length.bytes, seed % 2 == 1);
                std::vector<size_t> cuts = {s.packed.size()};
                for (size_t cut = length.first_cut; cut < length.last_cut; ++cut)
                    cuts.push_back(cut);
                for (size_t cut : cuts) {
                    const std::string stream = ::testing::PrintToString(channels) +
                                               " channels (0: LZ), seed " +
                                               ::testing::PrintToString(seed);
                    ASSERT_NO_FATAL_FAILURE(
                        decode_case(watchdog, stream, dec, padded, s, cut, channels == 0));
                }
            }
        }
    }
}

// The loops run into a full buffer from right after a table block that may leave the bit
// register almost empty, ending at every bit 16 to 40 bytes before the buffer's end (audio: 16
// to 32, at every phase of the block's refills): LZ literal runs, and audio rounds whose first
// refill moves the input on by the most that their bound allows for. The first fill ends where
// the guard page begins, so a bound that lets a loop load one byte past the data faults. Each
// stream is read whole (more data follows the full buffer) and cut at the buffer's end (the
// data ends there).
TEST(Rar20Decoder, LoopsRunIntoAFullBufferFromEveryBit) {
    testing::Watchdog watchdog(CASE_LIMIT);
    TestDecoder dec(InputEdge::GUARDED), padded;
    const uint64_t buffer_end = 8 * uint64_t(INPUT_CAPACITY);
    StreamWriter w;
    for (int channels = 0; channels <= 4; ++channels) {  // 0: LZ
        const uint64_t first_end = buffer_end - 8 * (channels == 0 ? 40 : 32);
        for (uint32_t zeros = 20; zeros < (channels == 0 ? 21 : 28); ++zeros) {
            const EndBlockStreams streams(channels, zeros, first_end);
            for (uint64_t end = first_end; end < buffer_end - 8 * 16; ++end) {
                const Stream& s = streams.make(end, buffer_end + 8 * 256, w);
                for (size_t cut : {s.packed.size(), size_t(INPUT_CAPACITY)}) {
                    const std::string stream = ::testing::PrintToString(channels) +
                                               " channels (0: LZ), " +
                                               ::testing::PrintToString(zeros) +
                                               " zeros, block end " + ::testing::PrintToString(end);
                    ASSERT_NO_FATAL_FAILURE(
                        decode_case(watchdog, stream, dec, padded, s, cut, channels == 0));
                }
            }
        }
    }
}

// The same on short streams whose data ends 1 to 48 bytes after the block, for every phase of
// the block's refills: a load past the data, which takes the 0xFF that the test source leaves
// in the buffer there, shows as soon as the last step takes those bits for zeros.
TEST(Rar20Decoder, LoopsAfterATableBlockNearTheDataEnd) {
    testing::Watchdog watchdog(CASE_LIMIT);
    TestDecoder dec(InputEdge::GUARDED), padded;
    const uint64_t first_end = 8 * 2048;
    StreamWriter w;
    for (int channels = 0; channels <= 4; ++channels) {  // 0: LZ
        for (uint32_t zeros = 20; zeros < 28; ++zeros) {
            const EndBlockStreams streams(channels, zeros, first_end);
            for (uint64_t end = first_end; end < first_end + 8; ++end) {
                const Stream& s = streams.make(end, end + 8 * 64, w);
                for (size_t cut = end / 8 + 1; cut <= end / 8 + 48; ++cut) {
                    const std::string stream = ::testing::PrintToString(channels) +
                                               " channels (0: LZ), " +
                                               ::testing::PrintToString(zeros) + " zeros, end " +
                                               ::testing::PrintToString(end);
                    ASSERT_NO_FATAL_FAILURE(
                        decode_case(watchdog, stream, dec, padded, s, cut, channels == 0));
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorlune
