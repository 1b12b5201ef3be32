// The RAR container as the reader and the writer both see it: the two signatures, the block
// types and flags, the fixed layouts of the main header (13 bytes after the signature) and of a
// block or file header (32 bytes, the name behind them), and head_crc.
//
// Fields are little-endian. The records hold them exactly as they stand in the file; nothing
// here judges them: the reader's walk checks every one before it steers a seek, a read or an
// allocation (archive_reader.cpp), and the writer fills them (writer/archive_writer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlune {

// Block types.
inline constexpr uint8_t BLOCK_MAIN = 0x73;      // 's'
inline constexpr uint8_t BLOCK_FILE = 0x74;      // 't'
inline constexpr uint8_t BLOCK_COMMENT = 0x75;   // 'u'
inline constexpr uint8_t BLOCK_SUBBLOCK = 0x77;  // 'w': ends the search for members

// Flags of the main header, of every block, and of file headers.
inline constexpr uint16_t MAIN_FLAG_SOLID = 0x0008;
inline constexpr uint16_t BLOCK_FLAG_HAS_DATA = 0x8000;  // pack_size bytes follow the header
inline constexpr uint16_t FILE_FLAG_SPLIT_BEFORE = 0x0001;
inline constexpr uint16_t FILE_FLAG_SPLIT_AFTER = 0x0002;
inline constexpr uint16_t FILE_FLAG_ENCRYPTED = 0x0004;
inline constexpr uint16_t FILE_FLAG_SOLID = 0x0010;  // continues the previous member's stream
inline constexpr uint16_t FILE_FLAG_DICTIONARY_1M = 0x0080;

// File header fields.
inline constexpr uint8_t METHOD_STORED = 0x30;  // '0'; '1' to '5' are compressed
inline constexpr uint8_t MIN_UNP_VER = 13;      // versions needed to unpack that can be read
inline constexpr uint8_t MAX_UNP_VER = 20;
inline constexpr uint8_t HOST_MSDOS = 0;
inline constexpr uint32_t DOS_ATTRIBUTE_READ_ONLY = 0x01;
inline constexpr uint32_t DOS_ATTRIBUTE_ARCHIVE = 0x20;

// Sizes.
inline constexpr uint32_t SIGNATURE_SIZE = 7;
inline constexpr uint32_t MAIN_HEADER_SIZE = 13;
inline constexpr uint32_t BLOCK_HEADER_SIZE = 7;  // head_crc, head_type, head_flags, head_size
inline constexpr uint32_t FILE_HEADER_SIZE = 32;  // the name follows
// Names longer than this are compared by their first MAX_NAME_LENGTH bytes.
inline constexpr uint32_t MAX_NAME_LENGTH = 259;
// The largest member: the reader hands sizes back as signed 32-bit counts.
inline constexpr uint64_t MAX_MEMBER_SIZE = 0x7FFFFFFF;

inline constexpr uint8_t RAR_SIGNATURE[SIGNATURE_SIZE] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
inline constexpr uint8_t ZOBERK_SIGNATURE[SIGNATURE_SIZE] = {'Z', 'o', 'b', 'e', 'r', 'k', '!'};

// The first BLOCK_HEADER_SIZE bytes of every header, the main header's included.
struct BlockHeader {
    uint16_t head_crc;
    uint8_t head_type;
    uint16_t head_flags;
    uint16_t head_size;  // the whole header, name (and any extension after it) included
};

struct MainHeader : BlockHeader {
    uint16_t reserved1;
    uint32_t reserved2;
};

// For a block that is not a file header only the BlockHeader fields and (with
// BLOCK_FLAG_HAS_DATA) pack_size mean anything.
struct FileHeader : BlockHeader {
    uint32_t pack_size;
    uint32_t unp_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint32_t file_time;  // DOS date and time
    uint8_t unp_ver;
    uint8_t method;
    uint16_t name_size;
    uint32_t attributes;
};

// Whether the SIGNATURE_SIZE bytes are the RAR marker or "Zoberk!".
bool is_signature(const uint8_t* bytes);

// MAIN_HEADER_SIZE bytes, the fixed part of the main header.
MainHeader parse_main_header(const uint8_t* bytes);
void store_main_header(const MainHeader& header, uint8_t* bytes);

// FILE_HEADER_SIZE bytes, the fixed part of a block or file header.
FileHeader parse_file_header(const uint8_t* bytes);
void store_file_header(const FileHeader& header, uint8_t* bytes);

// head_crc of a whole header (name included): the low 16 bits of the CRC-32 of its bytes from
// head_type on. Readers never compare it.
uint16_t header_crc(const uint8_t* header, size_t size);

}  // namespace vorlune
