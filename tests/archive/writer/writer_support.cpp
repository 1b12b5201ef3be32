// Test support for the archive writer; see writer_support.h.
#include "writer_support.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/rar20_decoder.h"
#include "support/decoder_support.h"

namespace vorlune::writer_test {
namespace {

// A 64-bit linear congruential generator. Unsigned wrap-around is part of the method and gives the
// same sequence on each platform; changing a constant changes every input built from a seed.
struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Drops the low 33 bits, the weakest of such a generator, and returns 31 bits: 0 to
        // 2147483647.
        return static_cast<uint32_t>(state >> 33);
    }
};

// Reaches the callback through the decoder's void pointer. `tables` is borrowed, and `member` must
// be set before each member is decoded.
struct Observer {
    uint32_t member = 0;
    std::vector<SeenTable>* tables;
};

void observe(const Rar20Decoder& d, void* context) {
    auto* o = static_cast<Observer*>(context);
    // An audio block has one run of AUDIO_ALPHABET lengths per channel, an LZ block a fixed
    // number. Only this front part of old_lengths belongs to the block just read.
    const uint32_t count = d.tables.audio_mode
                               ? AUDIO_ALPHABET * static_cast<uint32_t>(d.tables.audio_channels)
                               : LZ_TABLE_LENGTHS;
    // The lengths are copied, so a later table cannot alter what was recorded. The bit position is
    // taken at the moment of the call and becomes the block's end_bit.
    o->tables->push_back(
        SeenTable{o->member, packed_bits_consumed(d), d.tables.audio_mode,
                  static_cast<uint32_t>(d.tables.audio_channels),
                  std::vector<uint8_t>(d.tables.old_lengths, d.tables.old_lengths + count)});
}

}  // namespace

Bytes make_text(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {
        "the",     "of",       "and",  "to",      "archive", "member", "window",  "table",
        "stream",  "decoder",  "bits", "length",  "match",   "in",     "is",      "that",
        "for",     "with",     "a",    "solid",   "audio",   "block",  "symbol",  "code",
        "License", "software", "may",  "copy",    "modify",  "under",  "terms",   "GNU",
        "you",     "this",     "free", "Program", "work",    "any",    "version", "or"};
    Random r{seed};
    Bytes out;
    size_t line = 0;
    // Overshoots by whole words and is cut afterwards, perhaps inside a word. `size` never
    // influences a draw, so with one seed a shorter text is a prefix of a longer one; the match
    // finder test builds its repeats on that.
    while (out.size() < size) {
        const char* w = WORDS[r.next() % (sizeof(WORDS) / sizeof(WORDS[0]))];
        out.insert(out.end(), w, w + std::strlen(w));
        line += std::strlen(w) + 1;
        if (r.next() % 13 == 0) out.push_back(',');
        if (line > 70) {
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

Bytes make_noise(size_t size, uint32_t seed) {
    Random r{seed};
    Bytes out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(r.next() >> 7);
    return out;
}

Bytes make_runs(size_t size) {
    Bytes out;
    uint32_t k = 0;
    while (out.size() < size) {
        // Run lengths jump about between 1 and 700: k = 0 gives 1, k = 1 gives 1 + 7919 % 700 =
        // 220, k = 2 gives 439. The byte cycles through 0, 'a', 'b' and 255.
        const size_t run = 1 + (k * 7919) % 700;
        out.insert(out.end(), run, static_cast<uint8_t>("\0ab\xff"[k % 4]));
        static const uint8_t PATTERN[] = {1, 2, 3, 1, 2, 3, 4};
        for (uint32_t i = 0; i < k % 11; ++i)
            out.insert(out.end(), PATTERN, PATTERN + sizeof(PATTERN));
        ++k;
    }
    out.resize(size);
    return out;
}

Bytes make_pcm(size_t frames, bool sixteen_bit, uint32_t seed, int channels) {
    Random r{seed};
    Bytes out;
    out.reserve(frames * size_t(channels) * (sixteen_bit ? 2 : 1));
    const double tones[] = {440.0, 330.0, 550.0, 262.0};
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / 22050.0;
            const double f = tones[c % 4];
            // The decay restarts each half second, falling from 1 to about 0.37, so loudness keeps
            // changing along the signal.
            const double env = std::exp(-2.0 * std::fmod(t, 0.5));
            const double noise = (double(r.next() % 1000) / 1000.0 - 0.5) * 0.02;
            // Stays within 0.6 + 0.2 + 0.01 = 0.81 either way, so no sample overflows: 0.81 *
            // 25000 = 20250 fits 16 bits, and 128 plus or minus 81 fits a byte.
            const double v =
                (0.6 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(6 * M_PI * f * t)) * env + noise;
            if (sixteen_bit) {
                const int16_t s = static_cast<int16_t>(std::lround(v * 25000));
                // Low byte first: a sample of -2 is 0xFFFE and goes out as FE, FF.
                out.push_back(static_cast<uint8_t>(s));
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            } else {
                out.push_back(static_cast<uint8_t>(std::lround(v * 100) + 128));
            }
        }
    }
    return out;
}

Bytes make_binary(size_t size, uint32_t seed) {
    Random r{seed};
    Bytes out;
    const Bytes text = make_text(4096, seed);
    while (out.size() < size) {
        switch (r.next() % 4) {
            case 0: {  // instruction-like records with small varying fields
                for (int i = 0; i < 32; ++i) {
                    // Elements of a braced list are evaluated left to right, so the two draws keep
                    // their order and the bytes do not depend on the compiler. The third byte is
                    // 0x40 to 0x47, the last a multiple of 4 up to 252.
                    const uint8_t op[] = {0x48, 0x8b, static_cast<uint8_t>(0x40 + r.next() % 8),
                                          static_cast<uint8_t>(r.next() % 64 * 4)};
                    out.insert(out.end(), op, op + 4);
                }
                break;
            }
            case 1: {  // a table of rising 32-bit offsets
                uint32_t v = r.next() % 0x10000;
                for (int i = 0; i < 24; ++i) {
                    // Steps of 16 to 79 keep the upper bytes of neighbouring entries mostly equal
                    // while the low byte moves.
                    v += 16 + r.next() % 64;
                    for (int k = 0; k < 4; ++k)
                        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
                }
                break;
            }
            case 2: {  // a string
                // Leaves 64 bytes of room for a string of 8 to 55, so the copy cannot run past the
                // end of `text`.
                const size_t at = r.next() % (text.size() - 64);
                out.insert(out.end(), text.begin() + at, text.begin() + at + 8 + r.next() % 48);
                out.push_back(0);
                break;
            }
            default:  // padding
                out.insert(out.end(), 4 + r.next() % 28, 0);
                break;
        }
    }
    out.resize(size);
    return out;
}

std::vector<EncodedMember> encode_members(const std::vector<Bytes>& members,
                                          const EncoderSettings& settings, bool solid,
                                          std::vector<WrittenTable>* log) {
    auto enc = std::make_unique<Rar20Encoder>();
    init_rar20_encoder(*enc, settings);
    enc->table_log = log;
    // Sized once up front: the encoder is handed pointers to earlier elements, which a growing
    // vector would invalidate.
    std::vector<BitWriter> bits(members.size());
    std::vector<EncodedMember> out;
    for (size_t i = 0; i < members.size(); ++i) {
        const bool continuation = solid && i > 0;
        // A continuing member also gets the previous member's writer, because a table switch for
        // this member may have to be appended to that one's data.
        encode_rar20_member(*enc, members[i].data(), static_cast<uint32_t>(members[i].size()),
                            continuation, continuation ? &bits[i - 1] : nullptr, bits[i]);
    }
    // A second loop, since no member's bits are final until its successor has been encoded.
    // Finishing inside the first loop would close a stream that may still grow.
    for (size_t i = 0; i < members.size(); ++i) {
        finish_bits(bits[i]);
        out.push_back(EncodedMember{members[i], bits[i].bytes, solid && i > 0});
    }
    return out;
}

DecodeResult decode_members(const std::vector<EncodedMember>& members, size_t padding) {
    DecodeResult result;
    // One decoder serves all members, so a continuing member finds the window and tables its
    // predecessor left.
    testing::TestDecoder decoder;
    Observer observer{0, &result.tables};
    decoder.d->table_observer = observe;
    decoder.d->observer_context = &observer;
    for (size_t i = 0; i < members.size(); ++i) {
        observer.member = static_cast<uint32_t>(i);
        const EncodedMember& m = members[i];
        Bytes packed = m.packed;
        // Added to a copy; the decoder has to stop by the member's unpacked size, not by the end
        // of its input.
        packed.insert(packed.end(), padding, 0);
        Bytes out;
        const UnpackStatus status =
            decoder.run(packed, static_cast<uint32_t>(m.data.size()), m.continuation, out);
        // A failure is remembered but does not end the loop, so outputs and bits_consumed keep one
        // entry per member.
        result.all_complete = result.all_complete && status == UnpackStatus::COMPLETE;
        result.outputs.push_back(std::move(out));
        result.bits_consumed.push_back(packed_bits_consumed(*decoder.d));
    }
    return result;
}

// The CRCs are computed here, not with the writer's own function, so that they check it.
uint16_t crc_from_head_type(const uint8_t* header, size_t size) {
    // The first two bytes hold the stored CRC and are left out. `size` must be at least 2, which
    // walk_archive ensures by checking head_size first.
    return static_cast<uint16_t>(crc32_of(header + 2, size - 2));
}

ArchiveView walk_archive(const Bytes& a) {
    ArchiveView v;
    if (a.size() < SIGNATURE_SIZE + MAIN_HEADER_SIZE ||
        std::memcmp(a.data(), RAR_SIGNATURE, SIGNATURE_SIZE) != 0)
        return v;
    v.marker_ok = true;
    v.main = parse_main_header(a.data() + SIGNATURE_SIZE);
    // Checked before the CRC reads head_size bytes. An early return keeps what was found so far
    // and leaves ends_cleanly false.
    if (v.main.head_size < MAIN_HEADER_SIZE || SIGNATURE_SIZE + v.main.head_size > a.size())
        return v;
    v.main_computed_crc = crc_from_head_type(a.data() + SIGNATURE_SIZE, v.main.head_size);
    size_t pos = SIGNATURE_SIZE + v.main.head_size;
    while (pos + FILE_HEADER_SIZE <= a.size()) {
        const uint8_t* p = a.data() + pos;
        HeaderView h;
        // Fills only the FileHeader part; offset, name and computed_crc are set one by one below.
        static_cast<FileHeader&>(h) = parse_file_header(p);
        h.offset = pos;
        if (h.head_size < FILE_HEADER_SIZE || pos + h.head_size > a.size()) return v;
        // Clipped to the header, so a name_size larger than the block cannot read into the packed
        // data.
        h.name.assign(reinterpret_cast<const char*>(p + FILE_HEADER_SIZE),
                      std::min<size_t>(h.name_size, h.head_size - FILE_HEADER_SIZE));
        h.computed_crc = crc_from_head_type(p, h.head_size);
        v.files.push_back(h);
        pos += h.head_size + h.pack_size;
    }
    // False both for stray bytes too few to form a header and for a last pack_size that reaches
    // past the end.
    v.ends_cleanly = pos == a.size();
    return v;
}

std::vector<Extracted> extract_all(const std::string& archive_path, const char* password) {
    std::vector<Extracted> out;
    // The same reader is closed after the listing and then reused, with extract_member given the
    // path again for each name. An archive that does not open yields an empty result, which
    // callers notice by its size.
    ArchiveReader reader{};
    // Names first, then each member by name, as the demo asks for them.
    if (open_archive(reader, archive_path.c_str()) != ArchiveError::NONE) return out;
    ArchiveError walk;
    std::vector<std::string> names;
    while (next_member(reader, &walk) > 0) {
        names.push_back(reader.header_name);
        skip_member(reader);
    }
    close_archive(reader);
    for (const std::string& name : names) {
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        const ArchiveError e =
            extract_member(reader, &buffer, &size, name.c_str(), archive_path.c_str(), password);
        Extracted x{name, e == ArchiveError::NONE, {}};
        // Whatever came back is kept even on an error, with `ok` telling the two apart. The buffer
        // is the caller's to release, and std::free accepts null.
        if (buffer != nullptr) x.data.assign(buffer, buffer + size);
        std::free(buffer);
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace vorlune::writer_test
