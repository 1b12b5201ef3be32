// The archive container, the block walk, stored members, packed-data reading and extract_file;
// see archive_reader.h. Every field read from the file is checked before it steers a seek, a
// read or an allocation: a hostile archive ends in a failure result, never in an overrun.
#include "archive/archive_reader.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"

namespace vorlune {
namespace {

ArchiveReader module_reader;

bool seek_to(FILE* file, int64_t offset) {
    return offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void wipe(char* text, size_t size) {
    volatile char* p = text;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Copies `text` into a buffer of `size` bytes; false (nothing copied) when it does not fit.
bool copy_text(char* buffer, size_t size, const char* text) {
    const size_t length = strnlen(text, size);
    if (length >= size) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

// The only way packed data leaves the archive file: at most the member's remaining packed
// bytes, deciphered in whole 16-byte blocks when the member asks for it (the destination has
// room for the last block's tail).
size_t read_packed(void* context, uint8_t* destination, size_t count) {
    auto& r = *static_cast<ArchiveReader*>(context);
    if (count > r.remaining_packed) count = r.remaining_packed;
    if (count == 0 || r.archive_file == nullptr) return 0;
    const size_t got = std::fread(destination, 1, count, r.archive_file);
    r.remaining_packed -= static_cast<uint32_t>(got);
    if (r.encryption_version >= 20) {
        for (size_t i = 0; i < got; i += CIPHER_BLOCK_SIZE)
            decrypt_block(r.cipher, destination + i);
    }
    return got;
}

// The buffer for a member's bytes, which the caller frees. One of a few MB is otherwise faulted
// in 4 KiB at a time as the window is flushed into it, and the faults cost about as much as
// the check over its bytes: where the kernel takes the hint, large ones come in 2 MiB pages.
uint8_t* allocate_member(uint32_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (size >= HUGE_PAGE) {
        // The hint takes effect only for large pages that lie wholly in its range, and a large
        // page is cleared whole when first touched: it covers the last one only when the
        // member fills at least half of it.
        const size_t whole = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        const size_t hinted = (size + HUGE_PAGE / 2) & ~(HUGE_PAGE - 1);
        void* p = std::aligned_alloc(HUGE_PAGE, whole);
        if (p != nullptr) madvise(p, hinted, MADV_HUGEPAGE);
        return static_cast<uint8_t*>(p);
    }
#endif
    return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
}

// A stored member straight into the result; enciphered ones through the decoder's input buffer,
// which has room for whole blocks, copying out exactly what the result holds.
uint32_t copy_stored(ArchiveReader& r, uint8_t* output, uint32_t unp_size) {
    if (r.encryption_version < 20) {
        return static_cast<uint32_t>(read_packed(&r, output, unp_size));
    }
    uint8_t* scratch = r.decoder->input.buffer;
    uint32_t produced = 0;
    while (produced < unp_size) {
        const size_t got = read_packed(&r, scratch, INPUT_CAPACITY);
        const uint32_t take =
            static_cast<uint32_t>(got < unp_size - produced ? got : unp_size - produced);
        std::memcpy(output + produced, scratch, take);
        produced += take;
        if (got < INPUT_CAPACITY) break;
    }
    return produced;
}

}  // namespace

const char* archive_error_text(ArchiveError error) {
    switch (error) {
        case ArchiveError::NONE:
            return "no error";
        case ArchiveError::INPUT_TOO_LONG:
            return "path, member name or password too long";
        case ArchiveError::CANNOT_OPEN:
            return "cannot open the file";
        case ArchiveError::NOT_AN_ARCHIVE:
            return "not a RAR archive";
        case ArchiveError::BAD_HEADER:
            return "damaged block header";
        case ArchiveError::NOT_FOUND:
            return "no such member";
        case ArchiveError::UNSUPPORTED_VERSION:
            return "unsupported version (needs 1.3 to 2.0)";
        case ArchiveError::TOO_LARGE:
            return "unpacked size too large";
        case ArchiveError::OUT_OF_MEMORY:
            return "out of memory";
        case ArchiveError::TRUNCATED:
            return "packed data ends early";
        case ArchiveError::CRC_MISMATCH:
            return "CRC mismatch";
    }
    return "unknown error";
}

const ArchiveReader& archive_reader_state() {
    return module_reader;
}

ArchiveError open_archive(ArchiveReader& r, const char* archive_path) {
    r.decoder = nullptr;
    r.archive_file = std::fopen(archive_path, "rb");
    if (r.archive_file == nullptr) return ArchiveError::CANNOT_OPEN;

    uint8_t signature[SIGNATURE_SIZE];
    uint8_t main[MAIN_HEADER_SIZE];
    // The real end, against which every size a header claims is held.
    bool ok = fseeko(r.archive_file, 0, SEEK_END) == 0;
    r.file_size = ok ? ftello(r.archive_file) : -1;
    ok = ok && r.file_size >= 0 && seek_to(r.archive_file, 0);
    ok = ok && std::fread(signature, 1, sizeof(signature), r.archive_file) == sizeof(signature);
    ok = ok && is_signature(signature);
    ok = ok && std::fread(main, 1, sizeof(main), r.archive_file) == sizeof(main);
    if (ok) {
        r.main_header = parse_main_header(main);
        // A main header shorter than its fixed part would send the walk back into itself.
        ok = r.main_header.head_size >= MAIN_HEADER_SIZE &&
             seek_to(r.archive_file, SIGNATURE_SIZE + r.main_header.head_size);
    }
    if (!ok) {
        close_archive(r);
        return ArchiveError::NOT_AN_ARCHIVE;
    }
    r.decoder = new_rar20_decoder();
    if (r.decoder == nullptr) {
        close_archive(r);
        return ArchiveError::OUT_OF_MEMORY;
    }
    r.found_block_type = 0;
    return ArchiveError::NONE;
}

int next_member(ArchiveReader& r, ArchiveError* error) {
    *error = ArchiveError::NONE;
    for (;;) {
        const int64_t start = ftello(r.archive_file);
        uint8_t raw[FILE_HEADER_SIZE] = {};
        const size_t got = std::fread(raw, 1, sizeof(raw), r.archive_file);
        if (start < 0 || got == 0) {
            r.found_block_type = 0;
            return 0;
        }
        const FileHeader h = parse_file_header(raw);
        r.found_block_type = h.head_type;
        const int64_t next =
            start + h.head_size + ((h.head_flags & BLOCK_FLAG_HAS_DATA) != 0 ? h.pack_size : 0);
        if (got < BLOCK_HEADER_SIZE || h.head_size < BLOCK_HEADER_SIZE || next <= start) {
            *error = ArchiveError::BAD_HEADER;
            return 0;
        }
        if (h.head_type == BLOCK_SUBBLOCK) {
            seek_to(r.archive_file, start);
            return 0;
        }
        if (h.head_type != BLOCK_FILE) {
            if (!seek_to(r.archive_file, next)) {
                *error = ArchiveError::BAD_HEADER;
                return 0;
            }
            continue;
        }
        // The name lies inside the header; its packed data starts at the header's end.
        if (got < FILE_HEADER_SIZE || h.head_size < FILE_HEADER_SIZE + uint32_t(h.name_size)) {
            *error = ArchiveError::BAD_HEADER;
            return 0;
        }
        r.file_header = h;
        if (r.file_header.name_size > MAX_NAME_LENGTH) r.file_header.name_size = MAX_NAME_LENGTH;
        r.block_start = start;
        r.next_block_pos = next;
        const size_t taken = std::fread(r.header_name, 1, r.file_header.name_size, r.archive_file);
        r.header_name[taken] = '\0';
        if (taken < r.file_header.name_size) {
            *error = ArchiveError::BAD_HEADER;
            return 0;
        }
        return 1;
    }
}

void skip_member(ArchiveReader& r) {
    seek_to(r.archive_file, r.next_block_pos);
}

uint32_t member_data_size(const ArchiveReader& r) {
    const int64_t start = r.block_start + r.file_header.head_size;
    const int64_t left = r.file_size > start ? r.file_size - start : 0;
    return left < r.file_header.pack_size ? static_cast<uint32_t>(left) : r.file_header.pack_size;
}

size_t read_member_data(ArchiveReader& r, uint8_t* destination) {
    size_t got = 0;
    if (seek_to(r.archive_file, r.block_start + r.file_header.head_size))
        got = std::fread(destination, 1, member_data_size(r), r.archive_file);
    skip_member(r);
    return got;
}

ArchiveError process_member(ArchiveReader& r, const char* password, bool keep, uint8_t** buffer,
                            int32_t* size) {
    if (buffer != nullptr) *buffer = nullptr;
    if (size != nullptr) *size = 0;
    const FileHeader& h = r.file_header;
    if (h.unp_ver < MIN_UNP_VER || h.unp_ver > MAX_UNP_VER) {
        skip_member(r);
        return ArchiveError::UNSUPPORTED_VERSION;
    }
    const bool stored = h.method == METHOD_STORED;
    if (!keep && stored) {
        // Its bytes never enter the window; nothing to decode.
        skip_member(r);
        return ArchiveError::NONE;
    }

    uint8_t* output = nullptr;
    if (keep) {
        // Refused before allocating: the size is handed back as a signed 32-bit count, and no
        // data makes more than its packed bytes (those the file really holds) can produce.
        const uint32_t packed = member_data_size(r);
        ArchiveError refused = ArchiveError::NONE;
        if (packed < h.pack_size || (stored && h.unp_size > packed)) {
            refused = ArchiveError::TRUNCATED;
        } else if (h.unp_size > MAX_MEMBER_SIZE ||
                   (!stored && h.unp_size > max_unpacked_size(packed))) {
            refused = ArchiveError::TOO_LARGE;
        }
        if (refused != ArchiveError::NONE) {
            skip_member(r);
            return refused;
        }
        output = allocate_member(h.unp_size);
        if (output == nullptr) {
            skip_member(r);
            return ArchiveError::OUT_OF_MEMORY;
        }
    }

    const bool have_password = password != nullptr && password[0] != '\0';
    r.encryption_version = 0;
    if (have_password && (h.head_flags & FILE_FLAG_ENCRYPTED) != 0) {
        r.encryption_version = h.unp_ver;
        set_cipher_key(r.cipher, password);
    }
    r.remaining_packed = h.pack_size;

    uint32_t produced = 0;
    r.last_unpack = UnpackStatus::COMPLETE;
    if (seek_to(r.archive_file, r.block_start + h.head_size)) {
        if (stored) {
            produced = copy_stored(r, output, h.unp_size);
        } else {
            const UnpackMember member{h.unp_size, (h.head_flags & FILE_FLAG_SOLID) != 0, output};
            r.last_unpack = unpack_rar20(*r.decoder, member, PackedSource{read_packed, &r});
            produced = r.decoder->output_count;
        }
    }
    skip_member(r);
    if (!keep) return ArchiveError::NONE;

    ArchiveError result = ArchiveError::NONE;
    if (produced != h.unp_size) {
        // Never a CRC over bytes that were not produced.
        result = stored || r.last_unpack == UnpackStatus::TRUNCATED ? ArchiveError::TRUNCATED
                                                                    : ArchiveError::CRC_MISMATCH;
    } else if (crc32_of(output, h.unp_size) != h.file_crc) {
        result = ArchiveError::CRC_MISMATCH;
    }
    if (result != ArchiveError::NONE) {
        std::free(output);
        return result;
    }
    if (buffer != nullptr)
        *buffer = output;
    else
        std::free(output);
    if (size != nullptr) *size = static_cast<int32_t>(h.unp_size);
    return ArchiveError::NONE;
}

void close_archive(ArchiveReader& r) {
    if (r.archive_file != nullptr) std::fclose(r.archive_file);
    r.archive_file = nullptr;
    free_rar20_decoder(r.decoder);
    r.decoder = nullptr;
}

bool names_match(const char* asked, const char* stored) {
    auto fold = [](unsigned char c) -> unsigned char {
        if (c == '\\' || c == '/') return '_';
        if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
        return c;
    };
    for (size_t i = 0;; ++i) {
        const unsigned char a = fold(static_cast<unsigned char>(asked[i]));
        const unsigned char b = fold(static_cast<unsigned char>(stored[i]));
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

ArchiveError extract_member(ArchiveReader& r, uint8_t** buffer_out, int32_t* size_out,
                            const char* member_name, const char* archive_path,
                            const char* password) {
    *buffer_out = nullptr;
    *size_out = 0;
    if (member_name == nullptr || archive_path == nullptr) return ArchiveError::NOT_FOUND;
    r.password[0] = '\0';
    if (!copy_text(r.archive_path, sizeof(r.archive_path), archive_path) ||
        !copy_text(r.member_name, sizeof(r.member_name), member_name) ||
        (password != nullptr && !copy_text(r.password, sizeof(r.password), password))) {
        wipe(r.password, sizeof(r.password));
        return ArchiveError::INPUT_TOO_LONG;
    }

    r.member_matched = false;
    ArchiveError result = open_archive(r, r.archive_path);
    if (result == ArchiveError::NONE) {
        const bool solid = (r.main_header.head_flags & MAIN_FLAG_SOLID) != 0;
        result = ArchiveError::NOT_FOUND;
        ArchiveError walk;
        while (next_member(r, &walk) > 0) {
            r.member_matched = names_match(r.member_name, r.header_name);
            if (r.member_matched) {
                result = process_member(r, r.password, true, buffer_out, size_out);
                break;
            }
            if (!solid) {
                skip_member(r);
                continue;
            }
            // In a solid archive the members in front are decoded through the same state.
            const ArchiveError e = process_member(r, r.password, false, nullptr, nullptr);
            if (e == ArchiveError::UNSUPPORTED_VERSION) {
                result = e;
                break;
            }
        }
        if (!r.member_matched && walk != ArchiveError::NONE) result = walk;
    }
    wipe(r.password, sizeof(r.password));
    close_archive(r);
    return result;
}

int extract_file(uint8_t** buffer_out, int32_t* size_out, const char* member_name,
                 const char* archive_path, const char* password) {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    const ArchiveError e =
        extract_member(module_reader, &buffer, &size, member_name, archive_path, password);
    if (buffer_out != nullptr)
        *buffer_out = e == ArchiveError::NONE ? buffer : nullptr;
    else
        std::free(buffer);
    if (size_out != nullptr) *size_out = e == ArchiveError::NONE ? size : 0;
    return e == ArchiveError::NONE ? 1 : 0;
}

}  // namespace vorlune
