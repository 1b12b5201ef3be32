// The archive reader's front: finds a named member in a RAR archive on disk and returns it whole
// in a new heap buffer, checked against its CRC-32. Owns the walk over the blocks (their
// layouts are container.h's), name matching, stored members, reading packed data (deciphered
// on the way when asked) and the member check; compressed members go through rar20_decoder.h,
// encrypted ones through rar20_cipher.h.
//
// extract_file is the one call the demo makes (every texture arrives through it). Below it, a
// session API (open_archive, next_member, process_member, close_archive) lets tools list and
// test archives and report why a member failed.
//
// State: an ArchiveReader record, value-initialized (ArchiveReader reader{}) and written only
// by these functions: open_archive gives it the file and a decoder with its window (from
// malloc; OUT_OF_MEMORY when there is none), close_archive releases both. extract_file uses
// the module's one instance, which archive_reader_state() shows read-only; each call is
// complete in itself: it opens the archive, extracts at most one member and closes it again,
// and the password is wiped at the end.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive/container.h"
#include "archive/rar20_cipher.h"
#include "archive/rar20_decoder.h"

namespace vorlune {

// The reader's buffers: paths, names and passwords longer than these are refused.
inline constexpr uint32_t MAX_ARCHIVE_PATH = 255;

// Why an extraction or a walk stopped.
enum class ArchiveError {
    NONE,
    INPUT_TOO_LONG,       // path, name or password longer than the reader takes
    CANNOT_OPEN,          // the archive file cannot be opened
    NOT_AN_ARCHIVE,       // no signature, or no whole main header
    BAD_HEADER,           // a block or file header that cannot be right
    NOT_FOUND,            // no member of that name before the end of the walk
    UNSUPPORTED_VERSION,  // version needed to unpack outside 13-20
    TOO_LARGE,            // unpacked size beyond what can be handed back or could be produced
    OUT_OF_MEMORY,
    TRUNCATED,     // the member's data ends before its unpacked size, or past the file's end
    CRC_MISMATCH,  // damaged data, or a wrong or missing password
};

const char* archive_error_text(ArchiveError error);

struct ArchiveReader {
    char archive_path[MAX_ARCHIVE_PATH + 1];
    char member_name[MAX_NAME_LENGTH + 1];
    char header_name[MAX_NAME_LENGTH + 1];   // name of the last file header found
    char password[MAX_PASSWORD_LENGTH + 1];  // empty when none; wiped after every call
    FILE* archive_file;
    int64_t file_size;  // bytes in the archive file, taken when it is opened
    MainHeader main_header;
    FileHeader file_header;
    uint8_t found_block_type;
    int64_t block_start;     // offset of the last file header found
    int64_t next_block_pos;  // offset of the block after it
    bool member_matched;
    uint32_t remaining_packed;
    uint32_t encryption_version;  // 0, or the member's unp_ver when it is deciphered
    UnpackStatus last_unpack;     // how the last compressed member's data ended
    Rar20Cipher cipher;
    Rar20Decoder* decoder;  // while the archive is open
};

// The module's one instance, used by extract_file.
const ArchiveReader& archive_reader_state();

// Opens the archive, checks the signature and the main header and leaves the file at the first
// block. On failure nothing stays open.
ArchiveError open_archive(ArchiveReader& reader, const char* archive_path);

// Walks to the next file header. 1: found (file_header and header_name describe it); 0: the
// walk ended (at the end of the file or at a 'w' block, with *error NONE; or at a bad block,
// with *error BAD_HEADER).
int next_member(ArchiveReader& reader, ArchiveError* error);

// The member's packed bytes that the file really holds: pack_size, less any part of it that
// would lie past the end of the file.
uint32_t member_data_size(const ArchiveReader& reader);

// The most bytes that `packed_size` bytes of compressed data can decode to: every step of the
// decoder takes at least one bit and yields at most MAX_STEP_LENGTH bytes.
inline constexpr uint64_t MAX_STEP_LENGTH = 260;
inline constexpr uint64_t max_unpacked_size(uint64_t packed_size) {
    return packed_size * 8 * MAX_STEP_LENGTH;
}

// Decodes the member just found. With `keep`, into a new malloc'ed buffer of unp_size bytes
// that is checked against file_crc and handed back through *buffer and *size (the caller
// frees it; null and 0 on failure); without, its bytes are dropped (a member in front of the
// wanted one in a solid archive). `password` may be null or empty. Leaves the file at the next
// block.
// Sizes are believed only as far as the file backs them: with `keep`, a member whose packed
// data runs past the end of the file is TRUNCATED, and one whose unp_size is more than its
// packed bytes can produce (stored: pack_size; compressed: max_unpacked_size) TOO_LARGE or
// TRUNCATED, before anything is allocated. Without `keep` nothing is allocated, and the work
// is bounded by the packed bytes that are really there.
ArchiveError process_member(ArchiveReader& reader, const char* password, bool keep,
                            uint8_t** buffer, int32_t* size);

// Leaves the member's data unread and moves to the next block.
void skip_member(ArchiveReader& reader);

// Reads the member's packed data as it is stored (not deciphered) into `destination`, which
// has room for member_data_size bytes, and moves to the next block. Gives the bytes read.
size_t read_member_data(ArchiveReader& reader, uint8_t* destination);

// Closes the archive and releases the decoder (safe to call twice).
void close_archive(ArchiveReader& reader);

// The names match when equal after mapping '\' and '/' to '_' and ASCII letters to upper case.
bool names_match(const char* asked, const char* stored);

// extract_file with its reason: the first member named `member_name`, extracted with the same
// rules. On success *buffer_out and *size_out hold the member; otherwise null and 0.
ArchiveError extract_member(ArchiveReader& reader, uint8_t** buffer_out, int32_t* size_out,
                            const char* member_name, const char* archive_path,
                            const char* password);

// The demo's call: result 1 with a malloc'ed buffer of the member's bytes that the caller frees;
// result 0 with a null buffer and size 0 when the member is not found, cannot be read or fails
// its check. Not re-entrant.
int extract_file(uint8_t** buffer_out, int32_t* size_out, const char* member_name,
                 const char* archive_path, const char* password);

}  // namespace vorlune
