// The container's header layouts; see container.h.
#include "archive/container.h"

#include <cstring>

#include "archive/crc32.h"
#include "archive/little_endian.h"

namespace vorlune {

bool is_signature(const uint8_t* bytes) {
    return std::memcmp(bytes, RAR_SIGNATURE, SIGNATURE_SIZE) == 0 ||
           std::memcmp(bytes, ZOBERK_SIGNATURE, SIGNATURE_SIZE) == 0;
}

MainHeader parse_main_header(const uint8_t* b) {
    MainHeader h;
    h.head_crc = load_le16(b);
    h.head_type = b[2];
    h.head_flags = load_le16(b + 3);
    h.head_size = load_le16(b + 5);
    h.reserved1 = load_le16(b + 7);
    h.reserved2 = load_le32(b + 9);
    return h;
}

void store_main_header(const MainHeader& h, uint8_t* b) {
    store_le16(b, h.head_crc);
    b[2] = h.head_type;
    store_le16(b + 3, h.head_flags);
    store_le16(b + 5, h.head_size);
    store_le16(b + 7, h.reserved1);
    store_le32(b + 9, h.reserved2);
}

FileHeader parse_file_header(const uint8_t* b) {
    FileHeader h;
    h.head_crc = load_le16(b);
    h.head_type = b[2];
    h.head_flags = load_le16(b + 3);
    h.head_size = load_le16(b + 5);
    h.pack_size = load_le32(b + 7);
    h.unp_size = load_le32(b + 11);
    h.host_os = b[15];
    h.file_crc = load_le32(b + 16);
    h.file_time = load_le32(b + 20);
    h.unp_ver = b[24];
    h.method = b[25];
    h.name_size = load_le16(b + 26);
    h.attributes = load_le32(b + 28);
    return h;
}

void store_file_header(const FileHeader& h, uint8_t* b) {
    store_le16(b, h.head_crc);
    b[2] = h.head_type;
    store_le16(b + 3, h.head_flags);
    store_le16(b + 5, h.head_size);
    store_le32(b + 7, h.pack_size);
    store_le32(b + 11, h.unp_size);
    b[15] = h.host_os;
    store_le32(b + 16, h.file_crc);
    store_le32(b + 20, h.file_time);
    b[24] = h.unp_ver;
    b[25] = h.method;
    store_le16(b + 26, h.name_size);
    store_le32(b + 28, h.attributes);
}

uint16_t header_crc(const uint8_t* header, size_t size) {
    return static_cast<uint16_t>(crc32_of(header + 2, size - 2));
}

}  // namespace vorlune
