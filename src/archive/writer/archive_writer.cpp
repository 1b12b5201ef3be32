// The container writer; see archive_writer.h. The last compressed member of a solid stream is
// held open until the next member is known, because a table switch for the next member's start
// belongs at its end; everything else is written as soon as it is complete.
#include "archive/writer/archive_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "archive/crc32.h"
#include "archive/little_endian.h"
#include "archive/writer/file_io.h"

namespace vorlune {
namespace {

// Sets head_crc, the first two bytes, over the rest of the header.
void seal_header(uint8_t* header, size_t size) {
    // The CRC covers the header as it stands at this moment, so every other field, and in a file
    // header the name behind it, must be in place before this call.
    store_le16(header, header_crc(header, size));
}

// Appends to whichever of memory and file begin_archive accepted; exactly one of them is set. An
// empty write succeeds before `bytes` is looked at, so it may be null then. bytes_out grows only
// after a whole write.
bool sink_write(ArchiveWriter& w, const uint8_t* bytes, size_t size) {
    if (size == 0) return true;
    if (w.memory != nullptr) {
        w.memory->insert(w.memory->end(), bytes, bytes + size);
    } else if (std::fwrite(bytes, 1, size, w.file) != size) {
        return false;
    }
    w.summary.bytes_out += size;
    return true;
}

// The first error sticks: a later one neither replaces it nor is returned. The add functions and
// finish_archive return it at once, so nothing more is written after a failure.
PackError fail(ArchiveWriter& w, PackError e) {
    if (w.error == PackError::NONE) w.error = e;
    return w.error;
}

// Writes a file header and its (final, possibly enciphered) packed data. `header` arrives with
// the member's own fields filled in (unp_size, file_crc, file_time, attributes, method, and
// FILE_FLAG_SOLID when it continues the stream); the rest is the same for every member.
PackError write_member(ArchiveWriter& w, const std::string& name, FileHeader header,
                       const uint8_t* data, size_t size) {
    header.head_flags |= BLOCK_FLAG_HAS_DATA | FILE_FLAG_DICTIONARY_1M;
    const bool encrypted = !w.options.password.empty();
    size_t packed_size = size;
    if (encrypted) {
        header.head_flags |= FILE_FLAG_ENCRYPTED;
        // Rounded up to whole cipher blocks: one byte more than n blocks takes n + 1 blocks, and
        // an empty member stays at 0. unp_size keeps the true length, which tells the padding from
        // the data.
        packed_size = (size + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
    }
    header.head_type = BLOCK_FILE;
    header.head_size = static_cast<uint16_t>(FILE_HEADER_SIZE + name.size());
    header.pack_size = static_cast<uint32_t>(packed_size);
    header.host_os = HOST_MSDOS;
    header.unp_ver = WRITER_UNP_VER;
    header.name_size = static_cast<uint16_t>(name.size());
    // The name follows the fixed fields directly and counts in head_size, so it is copied in
    // before the header is sealed.
    std::vector<uint8_t> h(header.head_size);
    store_file_header(header, h.data());
    std::memcpy(h.data() + FILE_HEADER_SIZE, name.data(), name.size());
    seal_header(h.data(), h.size());
    if (!sink_write(w, h.data(), h.size())) return fail(w, PackError::CANNOT_WRITE);
    if (!encrypted) {
        if (!sink_write(w, data, size)) return fail(w, PackError::CANNOT_WRITE);
    } else {
        // Enciphered a piece at a time, the last piece padded with zeros.
        set_cipher_key(w.cipher, w.options.password.c_str());
        // A piece is a whole number of blocks and so is packed_size, hence n is one too and the
        // loop over blocks ends exactly at n. Working on a copy leaves the caller's bytes as they
        // were.
        uint8_t piece[64 * CIPHER_BLOCK_SIZE];
        for (size_t at = 0; at < packed_size; at += sizeof(piece)) {
            const size_t n = std::min(sizeof(piece), packed_size - at);
            const size_t have = at < size ? std::min(n, size - at) : 0;
            std::memcpy(piece, data + at, have);
            std::memset(piece + have, 0, n - have);
            for (size_t i = 0; i < n; i += CIPHER_BLOCK_SIZE)
                encrypt_block(w.cipher, piece + i);
            if (!sink_write(w, piece, n)) return fail(w, PackError::CANNOT_WRITE);
        }
    }
    // Counted only once header and data are both out. bytes_in adds the unpacked size, while
    // bytes_out, kept by sink_write, also includes headers and padding.
    ++w.summary.members;
    w.summary.bytes_in += header.unp_size;
    return PackError::NONE;
}

// Decodes a finished compressed member as a reader will and compares its CRC: NONE,
// VERIFY_FAILED or OUT_OF_MEMORY. The member's own bytes, when the writer holds them, take the
// decoded bytes (they are no longer needed), so that checking costs no second copy.
PackError check_member(ArchiveWriter& w, const FileHeader& h, const std::vector<uint8_t>& packed,
                       std::vector<uint8_t>& own_bytes) {
    // Made at the first check and kept for the whole archive: a member that continues a solid
    // stream can only be decoded with the window, tables and match history its predecessors left.
    // Members must therefore be checked in the order they were encoded.
    if (!w.check) {
        w.check.reset(new_rar20_decoder());
        if (!w.check) return PackError::OUT_OF_MEMORY;
    }
    // own_bytes is empty when the member came through add_member, and the size test then picks the
    // shared buffer. Compressed members are never empty, because add_member_unchecked stores
    // those.
    std::vector<uint8_t>& output = own_bytes.size() == h.unp_size ? own_bytes : w.check_output;
    output.resize(h.unp_size);
    const UnpackMember member{h.unp_size, (h.head_flags & FILE_FLAG_SOLID) != 0, output.data()};
    const UnpackStatus status = unpack_rar20_memory(*w.check, member, packed.data(), packed.size());
    // The data must last, the count must be full and the CRC must match. Comparing the count first
    // means the CRC is taken only over bytes that were all decoded.
    const bool same = status == UnpackStatus::COMPLETE && w.check->output_count == h.unp_size &&
                      crc32_of(output.data(), h.unp_size) == h.file_crc;
    if (&output == &w.check_output && output.size() > WINDOW_SIZE) {
        // Not kept for the next member: a large one would double what a large archive holds.
        std::vector<uint8_t>().swap(w.check_output);
    }
    return same ? PackError::NONE : PackError::VERIFY_FAILED;
}

// Completes, checks and writes the held member, if there is one. It runs before anything else goes
// into the archive, which keeps members in the order they were added, and has_pending is cleared
// first so that a failed member is not tried again.
PackError flush_pending(ArchiveWriter& w) {
    if (!w.has_pending) return PackError::NONE;
    w.has_pending = false;
    PendingMember& m = w.pending;
    finish_bits(m.bits);
    if (w.options.verify) {
        const PackError e = check_member(w, m.header, m.bits.bytes, m.own_bytes);
        if (e != PackError::NONE) return fail(w, e);
    }
    // Swapping with an empty vector gives the memory back now, before the write; clear() would
    // keep the capacity. It also leaves nothing behind for the next pending member.
    std::vector<uint8_t>().swap(m.own_bytes);
    const std::vector<uint8_t> data = std::move(m.bits.bytes);
    clear_bits(m.bits);
    return write_member(w, m.name, m.header, data.data(), data.size());
}

// The pending member was added earlier, so it has to be written first. A stored member does not
// pass through the encoder or the checking decoder, so the solid stream continues past it.
PackError write_stored(ArchiveWriter& w, const std::string& name, const uint8_t* data,
                       FileHeader header) {
    const PackError e = flush_pending(w);
    if (e != PackError::NONE) return e;
    header.method = METHOD_STORED;
    return write_member(w, name, header, data, header.unp_size);
}

// `own_bytes`, when given, holds the member's bytes (data) and may be taken over.
PackError add_member_unchecked(ArchiveWriter& w, const char* given_name, const uint8_t* data,
                               size_t size, int64_t mtime, uint32_t attributes,
                               std::vector<uint8_t>* own_bytes = nullptr) {
    // A bad name or an oversized member is recorded through fail and so ends the whole archive,
    // not just this member. The size is tested before it is narrowed to 32 bits.
    if (w.error != PackError::NONE) return w.error;
    std::string name;
    std::string reason;
    if (!member_name_from_path(given_name, &name, &reason)) return fail(w, PackError::BAD_NAME);
    if (size > MAX_MEMBER_SIZE) return fail(w, PackError::TOO_LARGE);
    const uint32_t unp_size = static_cast<uint32_t>(size);
    FileHeader header{};
    header.unp_size = unp_size;
    header.file_crc = crc32_of(data, size);
    header.file_time = dos_time_from_unix(mtime);
    header.attributes = attributes;
    // Must return before the encoder is used: begin_archive makes none for method 0.
    if (w.options.method == 0) return write_stored(w, name, data, header);

    Rar20Encoder& enc = *w.encoder;
    // stream_started is set by the first member kept in compressed form, so stored members ahead
    // of it do not count. After a stored member in mid-stream the next one is still a
    // continuation, but `previous` is null, since storing flushed the pending member.
    const bool continuation = w.options.solid && w.stream_started;
    BitWriter* previous = continuation && w.has_pending ? &w.pending.bits : nullptr;
    // The encoder may append to the previous member's bits. Their count beforehand serves both to
    // charge that addition to this member and to cut it off again.
    const uint64_t previous_bits = previous != nullptr ? bit_count(*previous) : 0;
    auto checkpoint = std::make_unique<EncoderCheckpoint>();
    save_encoder_checkpoint(enc, *checkpoint, unp_size);
    BitWriter bits;
    // Room for as much as the member may take before it is stored instead: the output never
    // moves (which would hold two copies for a moment), and pages it does not use are never
    // touched.
    bits.bytes.reserve(size + 64);
    encode_rar20_member(enc, data, unp_size, continuation, previous, bits);

    // What compressing costs includes a table switch written into the member before.
    const uint64_t cost_bits =
        bit_count(bits) + (previous != nullptr ? bit_count(*previous) - previous_bits : 0);
    // Bits are rounded up to bytes and a tie is stored. For 100 bytes, 792 bits make 99 and are
    // kept; with a 9-bit table switch in the previous member, 801 bits make 101 and the member is
    // stored. An empty member always ends up here.
    if ((cost_bits + 7) / 8 >= size) {
        // Not smaller: stored, and the stream goes on as if the member had not been there.
        restore_encoder_checkpoint(enc, *checkpoint);
        // Has to precede write_stored, which flushes the previous member: its bits must again
        // match the restored encoder state.
        if (previous != nullptr) truncate_bits(*previous, previous_bits);
        return write_stored(w, name, data, header);
    }
    // Only now can the previous member go out: encoding this one may have added to its end, and
    // its slot is about to be overwritten.
    PackError e = flush_pending(w);
    if (e != PackError::NONE) return e;
    header.method = static_cast<uint8_t>('0' + w.options.method);
    if (continuation) header.head_flags = FILE_FLAG_SOLID;
    w.pending.name = std::move(name);
    w.pending.header = header;
    w.pending.bits = std::move(bits);
    // Taken over only after the last use of `data`, which may point into this vector; the stored
    // path above still needs it in the caller's hands.
    if (own_bytes != nullptr) w.pending.own_bytes = std::move(*own_bytes);
    w.has_pending = true;
    // Without a solid stream nothing can be added to this member later, so it is written at once
    // and no member finds a pending predecessor.
    if (!w.options.solid) return flush_pending(w);
    w.stream_started = true;
    return PackError::NONE;
}

std::string error_line(PackError e, const char* what) {
    return std::string(pack_error_text(e)) + (what != nullptr ? std::string(": ") + what : "");
}

// Runs a whole archive through a temporary output: begin, add_all, finish, then commit. Any
// failure after the opening discards the output. `message` must not be null, and callers clear it
// first, because a text already in it is kept as the more exact one.
template <typename AddAll>
PackError pack_to_path(const char* path, const PackOptions& options, PackSummary* summary,
                       std::string* message, AddAll&& add_all) {
    TempOutput out;
    if (!open_temp(path, &out, message)) return PackError::CANNOT_WRITE;
    ArchiveWriter w;
    PackError e = begin_archive(w, options, out.file, nullptr);
    if (e == PackError::NONE) e = add_all(w);
    if (e == PackError::NONE) e = finish_archive(w);
    if (e != PackError::NONE) {
        if (message->empty()) *message = error_line(e, path);
        discard_temp(&out);
        return e;
    }
    // A stream error skips the commit altogether, as the || stops at its first true operand.
    if (std::ferror(out.file) != 0 || !commit_temp(&out, message)) {
        discard_temp(&out);
        return PackError::CANNOT_WRITE;
    }
    // Filled only on success, unlike in pack_to_memory.
    if (summary != nullptr) *summary = w.summary;
    return PackError::NONE;
}

}  // namespace

const char* pack_error_text(PackError error) {
    switch (error) {
        case PackError::NONE:
            return "no error";
        case PackError::BAD_OPTIONS:
            return "bad options";
        case PackError::CIPHER_UNAVAILABLE:
            return "encryption is not available: the RAR 2.0 cipher's initial key and "
                   "substitution table are not established";
        case PackError::BAD_NAME:
            return "bad member name";
        case PackError::TOO_LARGE:
            return "member too large for a RAR 2.0 archive";
        case PackError::CANNOT_READ:
            return "cannot read";
        case PackError::CANNOT_WRITE:
            return "cannot write";
        case PackError::OUT_OF_MEMORY:
            return "out of memory";
        case PackError::VERIFY_FAILED:
            return "internal error: a compressed member did not decode back to its bytes";
    }
    // Reached only by a value outside the enumeration; with no default case, a compiler can warn
    // about an enumerator left out above.
    return "unknown error";
}

// Packs local time into the 32-bit DOS form, from the top: 7 bits of years since 1980, 4 of month,
// 5 of day, 5 of hour, 6 of minute, 5 of seconds halved. 2024-03-15 10:30:44 gives 44, 3, 15, 10,
// 30, 22, which is 0x586F53D6. Odd seconds round down.
uint32_t dos_time_from_unix(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // tm_year counts from 1900, so 80 is 1980, the earliest year the format holds. A time that
    // cannot be converted gets the same date.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    }
    // 207 is the year 2107, or 127 in the 7-bit field; later times are held at its last moment,
    // 23:59:58 on December 31.
    if (tm.tm_year > 207) {
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    }
    // tm_mon starts at 0 and the DOS month at 1. A leap second of 60 is taken as 59, since 30 in
    // the halved field would mean sixty seconds.
    return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 |
           uint32_t(tm.tm_mday) << 16 | uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 |
           uint32_t(std::min(tm.tm_sec, 59) / 2);
}

PackError begin_archive(ArchiveWriter& w, const PackOptions& options, FILE* file,
                        std::vector<uint8_t>* memory) {
    try {
        w.options = options;
        w.file = file;
        w.memory = memory;
        w.error = PackError::NONE;
        w.summary = PackSummary{};
        w.stream_started = false;
        w.has_pending = false;
        // Exactly one of file and memory must be given. A zero byte in the password is refused
        // because the key is set from a C string, which would end there.
        if ((file == nullptr) == (memory == nullptr) || options.method > 5 ||
            options.password.size() > MAX_PASSWORD_LENGTH ||
            options.password.find('\0') != std::string::npos)
            return fail(w, PackError::BAD_OPTIONS);
        if (!options.password.empty() && !RAR20_CIPHER_CONSTANTS_KNOWN &&
            !options.allow_placeholder_cipher)
            return fail(w, PackError::CIPHER_UNAVAILABLE);
        if (options.method != 0) {
            w.encoder = std::make_unique<Rar20Encoder>();
            init_rar20_encoder(*w.encoder,
                               EncoderSettings{options.method, options.audio, options.solid});
        }
        // Signature and main header go out in one write, after every option has been accepted, so
        // refused options leave the output untouched.
        uint8_t head[SIGNATURE_SIZE + MAIN_HEADER_SIZE];
        std::memcpy(head, RAR_SIGNATURE, SIGNATURE_SIZE);
        MainHeader main{};
        main.head_type = BLOCK_MAIN;
        main.head_flags = options.solid ? MAIN_FLAG_SOLID : 0;
        main.head_size = MAIN_HEADER_SIZE;
        store_main_header(main, head + SIGNATURE_SIZE);
        seal_header(head + SIGNATURE_SIZE, MAIN_HEADER_SIZE);
        if (!sink_write(w, head, sizeof(head))) return fail(w, PackError::CANNOT_WRITE);
        return PackError::NONE;
    } catch (const std::bad_alloc&) {
        return fail(w, PackError::OUT_OF_MEMORY);
    }
}

PackError add_member(ArchiveWriter& w, const char* name, const uint8_t* data, size_t size,
                     int64_t mtime, uint32_t attributes) {
    // Running out of memory becomes the archive's lasting error: the encoder may have stopped
    // halfway through a member, so adding more could not continue from a known state.
    try {
        return add_member_unchecked(w, name, data, size, mtime, attributes);
    } catch (const std::bad_alloc&) {
        return fail(w, PackError::OUT_OF_MEMORY);
    }
}

PackError add_file(ArchiveWriter& w, const char* path, std::string* message) {
    try {
        if (w.error != PackError::NONE) return w.error;
        if (!check_names(&path, 1, message)) return fail(w, PackError::BAD_NAME);
        InputFile input;
        const InputRead read = read_input_file(path, &input, message);
        if (read != InputRead::OK) {
            return fail(
                w, read == InputRead::TOO_LARGE ? PackError::TOO_LARGE : PackError::CANNOT_READ);
        }
        const uint32_t attributes = input.writable
                                        ? DOS_ATTRIBUTE_ARCHIVE
                                        : DOS_ATTRIBUTE_ARCHIVE | DOS_ATTRIBUTE_READ_ONLY;
        // The same buffer is passed as data and as own_bytes, so a compressed member can be
        // checked in place without a second buffer of its size.
        const PackError e = add_member_unchecked(w, path, input.bytes.data(), input.bytes.size(),
                                                 input.mtime, attributes, &input.bytes);
        if (e != PackError::NONE && message->empty()) *message = error_line(e, path);
        return e;
    } catch (const std::bad_alloc&) {
        return fail(w, PackError::OUT_OF_MEMORY);
    }
}

// Without this call the last member of a solid stream stays pending and is never written. The
// flush brings out write errors that stdio buffering had held back; the file is left open for the
// caller.
PackError finish_archive(ArchiveWriter& w) {
    try {
        if (w.error != PackError::NONE) return w.error;
        const PackError e = flush_pending(w);
        if (e != PackError::NONE) return e;
        if (w.file != nullptr && std::fflush(w.file) != 0) return fail(w, PackError::CANNOT_WRITE);
        return PackError::NONE;
    } catch (const std::bad_alloc&) {
        return fail(w, PackError::OUT_OF_MEMORY);
    }
}

// Stops at the first failing member and then empties `archive`, so a partial one is never
// returned. The summary is filled even on failure and then tells how far packing got.
PackError pack_to_memory(const PackBuffer* members, size_t count, const PackOptions& options,
                         std::vector<uint8_t>* archive, PackSummary* summary) {
    archive->clear();
    ArchiveWriter w;
    PackError e = begin_archive(w, options, nullptr, archive);
    for (size_t i = 0; i < count && e == PackError::NONE; ++i) {
        const PackBuffer& m = members[i];
        e = add_member(w, m.name.c_str(), m.data, m.size, m.mtime, m.attributes);
    }
    if (e == PackError::NONE) e = finish_archive(w);
    if (e != PackError::NONE) archive->clear();
    if (summary != nullptr) *summary = w.summary;
    return e;
}

PackError pack_buffers(const char* path, const PackBuffer* members, size_t count,
                       const PackOptions& options, PackSummary* summary, std::string* message) {
    message->clear();
    std::vector<const char*> names(count);
    for (size_t i = 0; i < count; ++i)
        names[i] = members[i].name.c_str();
    // All names are checked together before the output is opened, so a bad one leaves the path
    // alone. `names` only points into the members' strings.
    if (!check_names(names.data(), count, message)) return PackError::BAD_NAME;
    return pack_to_path(path, options, summary, message, [&](ArchiveWriter& w) {
        for (size_t i = 0; i < count; ++i) {
            const PackBuffer& m = members[i];
            const PackError e =
                add_member(w, m.name.c_str(), m.data, m.size, m.mtime, m.attributes);
            // Names the member at fault; pack_to_path would otherwise fill the empty message with
            // the archive's path.
            if (e != PackError::NONE) {
                *message = error_line(e, m.name.c_str());
                return e;
            }
        }
        return PackError::NONE;
    });
}

PackError pack_files(const char* path, const char* const* files, size_t count,
                     const PackOptions& options, PackSummary* summary, std::string* message) {
    message->clear();
    if (!check_names(files, count, message)) return PackError::BAD_NAME;
    return pack_to_path(path, options, summary, message, [&](ArchiveWriter& w) {
        for (size_t i = 0; i < count; ++i) {
            // add_file usually leaves a message of its own. When memory runs out it may leave
            // none, and pack_to_path then supplies one.
            const PackError e = add_file(w, files[i], message);
            if (e != PackError::NONE) return e;
        }
        return PackError::NONE;
    });
}

}  // namespace vorlune
