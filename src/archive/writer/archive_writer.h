// The RAR 2.0 archive writer: the container around the compressor. Writes the marker block,
// the main header (with the solid flag for a solid archive) and one file header per member
// with its packed data, every header with head_crc set (the low 16 bits of the CRC-32 of the
// header from head_type on), pack_size, unp_size, host_os MS-DOS, file_crc, a DOS date-time,
// unp_ver 20, method '0' (stored) or '1'-'5', the name with backslash separators and DOS
// attributes. Flags: 0x8000 on every file header, 0x0080 (1 MiB dictionary), 0x0010 on a
// member that continues the solid stream of an earlier compressed member, 0x0004 on encrypted
// members, whose packed data is padded with zeros to a multiple of 16 bytes before it is
// enciphered (pack_size counts the padding).
//
// A member that does not get smaller is stored. Every compressed member is decoded once more
// with the archive reader's decoder before it is written (PackOptions::verify), so a fault of
// the encoder shows as an error, never as a damaged archive.
//
// Memory: packing a member holds its bytes (once: a member read from a file has them decoded
// over it for the check, and an archive that is not solid is parsed from them in place), its
// packed data until its header can be written, and a few MiB of encoder and check-decoder
// state whatever the member's size (a solid stream adds its history: up to two windows and
// the piece of a few MiB being encoded).
//
// Use from C++: pack_buffers(path, members, count, options) for named buffers, pack_files for
// files on disk; both write to a temporary file beside `path` and rename it over `path` only
// when everything succeeded (the file-system work is file_io.h's). For other sinks:
// begin_archive, add_member / add_file, finish_archive on an ArchiveWriter. The `rar20 pack`
// command is pack_files.
// State: one ArchiveWriter per archive being written; it owns the stream encoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/rar20_cipher.h"
#include "archive/rar20_decoder.h"
#include "archive/writer/bit_writer.h"
#include "archive/writer/file_io.h"
#include "archive/writer/rar20_encoder.h"

namespace vorlune {

// Every member is written for readers of version 2.0.
inline constexpr uint8_t WRITER_UNP_VER = 20;

struct PackOptions {
    uint32_t method = 3;  // 0 stores; 1 (fastest) to 5 (best) compress
    bool solid = false;
    std::string password;  // empty: no encryption
    AudioMode audio = AudioMode::AUTO;
    bool verify = true;
    // Encrypt although the cipher's fixed data is not established (see rar20_cipher.h): such
    // archives open only with this project's reader. For tests.
    bool allow_placeholder_cipher = false;
};

enum class PackError {
    NONE,
    BAD_OPTIONS,         // method beyond 5, password too long
    CIPHER_UNAVAILABLE,  // a password while the cipher's constants are not established
    BAD_NAME,            // absolute, with a '..' component, empty or too long
    TOO_LARGE,           // a member beyond MAX_MEMBER_SIZE
    CANNOT_READ,
    CANNOT_WRITE,
    OUT_OF_MEMORY,
    VERIFY_FAILED,  // a compressed member did not decode back to its bytes (an encoder fault)
};

const char* pack_error_text(PackError error);

struct PackSummary {
    uint32_t members = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
};

// A member given as bytes in memory.
struct PackBuffer {
    std::string name;  // as given: '/' or '\' separated, relative
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t mtime = 0;  // seconds since 1970, stored as local DOS time
    uint32_t attributes = DOS_ATTRIBUTE_ARCHIVE;
};

// The DOS date-time of a moment, in local time; clamped to 1980-01-01 .. 2107-12-31.
uint32_t dos_time_from_unix(int64_t seconds);

// The last compressed member, its header's own fields filled in (see write_member).
struct PendingMember {
    std::string name;
    FileHeader header{};
    BitWriter bits;
    std::vector<uint8_t> own_bytes;  // the member's bytes when the writer read them itself
};

// Lets a unique_ptr own what new_rar20_decoder made.
struct DecoderRelease {
    void operator()(Rar20Decoder* decoder) const { free_rar20_decoder(decoder); }
};

struct ArchiveWriter {
    PackOptions options;
    FILE* file = nullptr;                    // the sink: a file ...
    std::vector<uint8_t>* memory = nullptr;  // ... or memory
    std::unique_ptr<Rar20Encoder> encoder;
    bool stream_started = false;  // a compressed member began the solid stream
    bool has_pending = false;     // the last compressed member, still open for a table switch
    PendingMember pending;
    // The check decoder, which follows the stream as a reader will.
    std::unique_ptr<Rar20Decoder, DecoderRelease> check;
    std::vector<uint8_t> check_output;  // for members whose bytes the writer does not own
    Rar20Cipher cipher;
    PackSummary summary;
    PackError error = PackError::NONE;  // the first failure; later calls do nothing
};

// Starts an archive into `file` or `memory` (exactly one of them) and writes its marker and
// main header.
PackError begin_archive(ArchiveWriter& writer, const PackOptions& options, FILE* file,
                        std::vector<uint8_t>* memory);

// Adds a member named by `name` (a path as given, see member_name_from_path).
PackError add_member(ArchiveWriter& writer, const char* name, const uint8_t* data, size_t size,
                     int64_t mtime, uint32_t attributes);

// Reads the file at `path` and adds it under that path. `message` gets a line for the user.
PackError add_file(ArchiveWriter& writer, const char* path, std::string* message);

// Writes what is still open. The sink is not closed.
PackError finish_archive(ArchiveWriter& writer);

// The archive of `count` buffers in memory.
PackError pack_to_memory(const PackBuffer* members, size_t count, const PackOptions& options,
                         std::vector<uint8_t>* archive, PackSummary* summary);

// The archive of `count` buffers at `path`, replaced only on success.
PackError pack_buffers(const char* path, const PackBuffer* members, size_t count,
                       const PackOptions& options, PackSummary* summary, std::string* message);

// The archive of `count` files at `path`, replaced only on success; every name is checked
// before anything is read. `message` gets a line for the user on failure.
PackError pack_files(const char* path, const char* const* files, size_t count,
                     const PackOptions& options, PackSummary* summary, std::string* message);

}  // namespace vorlune
