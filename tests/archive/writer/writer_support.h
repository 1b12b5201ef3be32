// Test support for the archive writer: deterministic inputs (text, noise, runs, PCM), the
// reader's decoder run over encoded members with its table observer recording every table block
// it reads, and a plain walk over an archive's headers for checking them field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/writer/archive_writer.h"
#include "archive/writer/rar20_encoder.h"

namespace vorlune::writer_test {

using Bytes = std::vector<uint8_t>;

// English-like text of `size` bytes from a fixed vocabulary.
Bytes make_text(size_t size, uint32_t seed = 1);
// Uniform noise.
Bytes make_noise(size_t size, uint32_t seed = 2);
// Long runs of a few byte values and short repeated patterns.
Bytes make_runs(size_t size);
// Interleaved PCM of `channels` channels (stereo unless said): decaying tones and a little
// noise, 8-bit unsigned or 16-bit signed little-endian samples.
Bytes make_pcm(size_t frames, bool sixteen_bit, uint32_t seed = 3, int channels = 2);
// Bytes that look like a program: instruction-like records, tables and strings.
Bytes make_binary(size_t size, uint32_t seed = 4);

// One member as the encoder left it.
struct EncodedMember {
    Bytes data;    // the member's bytes
    Bytes packed;  // its packed data, finished
    bool continuation;
};

// Encodes the members in order (solid: each continues the one before) and logs the tables.
std::vector<EncodedMember> encode_members(const std::vector<Bytes>& members,
                                          const EncoderSettings& settings, bool solid,
                                          std::vector<WrittenTable>* log);

// A table block as the decoder read it.
struct SeenTable {
    uint32_t member;
    uint64_t end_bit;
    bool audio;
    uint32_t channels;
    std::vector<uint8_t> lengths;
};

struct DecodeResult {
    std::vector<Bytes> outputs;
    std::vector<SeenTable> tables;
    std::vector<uint64_t> bits_consumed;  // per member, after it was decoded
    bool all_complete = true;
};

// Decodes the members through one decoder, as a reader of the archive would. `padding` zero
// bytes are appended to every member's packed data (as enciphering pads it).
DecodeResult decode_members(const std::vector<EncodedMember>& members, size_t padding = 0);

// A file header as found in an archive.
struct HeaderView : FileHeader {
    size_t offset;
    std::string name;
    uint16_t computed_crc;  // low 16 bits of the CRC-32 of the header from head_type on
};

struct ArchiveView {
    bool marker_ok = false;
    MainHeader main{};
    uint16_t main_computed_crc = 0;
    std::vector<HeaderView> files;
    bool ends_cleanly = false;  // the last block ends exactly at the end of the archive
};

ArchiveView walk_archive(const Bytes& archive);

// Extracts every member by name through the reader's session API.
struct Extracted {
    std::string name;
    bool ok;
    Bytes data;
};
std::vector<Extracted> extract_all(const std::string& archive_path, const char* password);

}  // namespace vorlune::writer_test
