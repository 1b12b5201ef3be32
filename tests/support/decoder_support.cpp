// The decoder set-up for tests; see decoder_support.h.
#include "support/decoder_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlune::testing {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "TestDecoder: %s\n", what);
    std::abort();
}

// `bytes` readable and writable, followed by a page that is neither; the start of the first
// page and the size of the whole go to *mapping and *mapping_size.
uint8_t* map_before_guard(size_t bytes, void** mapping, size_t* mapping_size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t open = (bytes + page - 1) / page * page;
    void* m =
        mmap(nullptr, open + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) fail("out of memory");
    uint8_t* guard = static_cast<uint8_t*>(m) + open;
    if (mprotect(guard, page, PROT_NONE) != 0) fail("mprotect failed");
    *mapping = m;
    *mapping_size = open + page;
    return guard - bytes;
}

// Where the input buffer ends, from the record's start.
constexpr size_t INPUT_END =
    offsetof(Rar20Decoder, input) + offsetof(BitInput, buffer) + sizeof(BitInput::buffer);
static_assert(INPUT_END % alignof(Rar20Decoder) == 0);

// The record's bytes past the input buffer (its padding, if any) fall into the guard page;
// the decoder never touches them.
Rar20Decoder* new_decoder(InputEdge edge) {
    Rar20Decoder* d;
    if (edge == InputEdge::GUARDED) {
        void* mapping;
        size_t mapping_size;
        d = reinterpret_cast<Rar20Decoder*>(map_before_guard(INPUT_END, &mapping, &mapping_size));
        d->window = static_cast<uint8_t*>(std::malloc(WINDOW_SIZE));
        if (d->window == nullptr) fail("out of memory");
        reset_rar20_decoder(*d);
    } else {
        d = new_rar20_decoder();
        if (d == nullptr) fail("out of memory");
    }
    std::memset(d->window, 0xEE, WINDOW_SIZE);
    return d;
}

// Packed bytes from memory into the decoder's input buffer, the rest of which (bytes it holds no
// data in) is then filled with POISON: a loop that loads past the buffered data ORs ones into
// bits that data or the zeros past its end should fill, and shows in what it decodes.
constexpr uint8_t POISON = 0xFF;

struct PoisonedSource {
    const uint8_t* data;
    size_t left;
    const uint8_t* buffer_end;
};

size_t read_poisoned(void* context, uint8_t* destination, size_t count) {
    auto* s = static_cast<PoisonedSource*>(context);
    const size_t n = std::min(count, s->left);
    if (n > 0) std::memcpy(destination, s->data, n);
    s->data += n;
    s->left -= n;
    std::memset(destination + n, POISON, static_cast<size_t>(s->buffer_end - (destination + n)));
    return n;
}

}  // namespace

TestDecoder::TestDecoder(InputEdge edge) : d(new_decoder(edge)), edge_(edge) {}

TestDecoder::~TestDecoder() {
    if (edge_ == InputEdge::GUARDED) {
        std::free(d->window);
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        uint8_t* guard = reinterpret_cast<uint8_t*>(d) + INPUT_END;
        const size_t open = (INPUT_END + page - 1) / page * page;
        munmap(guard - open, open + page);
    } else {
        free_rar20_decoder(d);
    }
}

UnpackStatus TestDecoder::run(const std::vector<uint8_t>& packed, uint32_t unp_size, bool solid,
                              std::vector<uint8_t>& result) {
    // Bytes the decoder does not reach stay 0xCD, and are cut off below.
    constexpr size_t GUARD = 64;
    result.assign(size_t(unp_size) + GUARD, 0xCD);
    const UnpackMember member{unp_size, solid, result.data()};
    const auto decode = [&](const uint8_t* bytes, size_t size) {
        PoisonedSource source{bytes, size, d->input.buffer + INPUT_CAPACITY};
        return unpack_rar20(*d, member, PackedSource{read_poisoned, &source});
    };
    UnpackStatus status;
    if (edge_ == InputEdge::GUARDED) {
        const GuardedBytes input(packed);
        status = decode(input.data(), input.size());
    } else {
        status = decode(packed.data(), packed.size());
    }
    wrote_past_output =
        std::any_of(result.begin() + unp_size, result.end(), [](uint8_t b) { return b != 0xCD; });
    result.resize(d->output_count);
    return status;
}

GuardedBytes::GuardedBytes(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    uint8_t* at = map_before_guard(bytes.size(), &mapping_, &mapping_size_);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    data_ = at;
}

GuardedBytes::~GuardedBytes() {
    munmap(mapping_, mapping_size_);
}

}  // namespace vorlune::testing
