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

namespace {

// The layouts, each field with its offset: `field` is called with every member of the record
// and where it lies in the header's bytes. Parsing and storing both walk these.
template <typename Header, typename Field>
void block_fields(Header& h, Field&& field) {
    field(h.head_crc, 0);
    field(h.head_type, 2);
    field(h.head_flags, 3);
    field(h.head_size, 5);
}

template <typename Header, typename Field>
void main_fields(Header& h, Field&& field) {
    block_fields(h, field);
    field(h.reserved1, 7);
    field(h.reserved2, 9);
}

template <typename Header, typename Field>
void file_fields(Header& h, Field&& field) {
    block_fields(h, field);
    field(h.pack_size, 7);
    field(h.unp_size, 11);
    field(h.host_os, 15);
    field(h.file_crc, 16);
    field(h.file_time, 20);
    field(h.unp_ver, 24);
    field(h.method, 25);
    field(h.name_size, 26);
    field(h.attributes, 28);
}

// A field of 1, 2 or 4 bytes, by the size of its member.
template <typename T>
void load_field(T& value, const uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        value = p[0];
    } else if constexpr (sizeof(T) == 2) {
        value = load_le16(p);
    } else {
        static_assert(sizeof(T) == 4);
        value = load_le32(p);
    }
}

template <typename T>
void store_field(T value, uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        p[0] = value;
    } else if constexpr (sizeof(T) == 2) {
        store_le16(p, value);
    } else {
        static_assert(sizeof(T) == 4);
        store_le32(p, value);
    }
}

auto loader(const uint8_t* b) {
    return [b](auto& value, size_t at) { load_field(value, b + at); };
}

auto storer(uint8_t* b) {
    return [b](const auto& value, size_t at) { store_field(value, b + at); };
}

}  // namespace

MainHeader parse_main_header(const uint8_t* b) {
    MainHeader h;
    main_fields(h, loader(b));
    return h;
}

FileHeader parse_file_header(const uint8_t* b) {
    FileHeader h;
    file_fields(h, loader(b));
    return h;
}

void store_main_header(const MainHeader& h, uint8_t* b) {
    main_fields(h, storer(b));
}

void store_file_header(const FileHeader& h, uint8_t* b) {
    file_fields(h, storer(b));
}

uint16_t header_crc(const uint8_t* header, size_t size) {
    return static_cast<uint16_t>(crc32_of(header + 2, size - 2));
}

}  // namespace vorlune
