// Match finder of the RAR 2.0 encoder over the stream's history: every position is chained to
// the previous one with the same next four bytes (by hash), or, for the optimal levels, put into
// a binary search tree of them (see MatchFinder::tree); beside them, the latest position of
// every three-byte hash gives the nearest length-3 match (the format codes those only below
// 0x2000 bytes, where the nearest one is the cheapest), and the latest position of every
// two-byte value the length-2 matches (coded only within 256 bytes). The fastest level keeps
// only short chains (chains_only). The parser calls insert_positions as it moves on and asks at
// each position for the longest match (lazy levels), walks the chains itself (greedy level) or
// asks for every length the nearest match reaches (the optimal levels).
//
// Positions are indices into the caller's history buffer; distances reach at most the 1 MiB
// window. Matches are always checked byte by byte, so chains and trees that no longer describe
// the buffer (after the history was cut back, see rewind_match_finder) cost time and matches
// but never correctness.
// State: one MatchFinder per encoder; reset_match_finder starts a new stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "archive/rar20_tables.h"

namespace vorlune {

inline constexpr uint32_t MATCH_HASH_BITS = 18;
inline constexpr uint32_t MATCH_HASH3_BITS = 16;
// Longest match the encoder makes: every match code reaches it at every distance. (It also
// keeps the output of one packed byte below the 8 * 260 bytes beyond which a reader may take
// a member's sizes for damage.)
inline constexpr uint32_t MAX_MATCH_LENGTH = 257;

struct Match {
    uint32_t length;
    uint32_t distance;
};

// No position.
inline constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

// Slots per position from calloc or malloc, at least as large as the stream in use needs:
// never cleared (see MatchFinder::prev), so that a new stream costs nothing for them.
template <typename T>
struct SlotArray {
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> at;
    size_t size = 0;
    T& operator[](size_t i) { return at[i]; }
    T operator[](size_t i) const { return at[i]; }
};
using PositionArray = SlotArray<uint32_t>;

struct MatchFinder {
    std::vector<uint32_t> head;  // per 4-byte hash: the latest position, or NO_POSITION
    // Per position modulo the chains' reach (prev_mask): the one before, same hash. Read only
    // at positions put in since the stream began, which wrote them.
    PositionArray prev;
    std::vector<uint32_t> head3;  // per 3-byte hash: the latest position
    std::vector<uint32_t> head2;  // per 2-byte value: the latest position
    uint32_t inserted = 0;        // positions below this are chained
    // Only the 4-byte chains are kept (the fastest level, which looks for nothing shorter),
    // over a smaller hash and the last 64 KiB, so that they stay in the cache; head3, head2 and
    // prev then stay empty, and `links` chains the positions instead.
    bool chains_only = false;
    // chains_only: per position modulo prev_mask, how far back the one before with the same
    // hash lies, FAST_NO_LINK when it is out of the chains' reach (or there is none). Half of
    // prev's memory, and from malloc: a small member touches only the slots of its own
    // positions.
    SlotArray<uint16_t> links;
    uint32_t hash_shift = 32 - MATCH_HASH_BITS;
    uint32_t prev_mask = WINDOW_MASK;  // also the tree's; smaller for a short stream
    // Binary-tree mode (tree_depth > 0, the optimal levels): instead of a chain, every
    // position of one 4-byte hash is a node of a search tree ordered by the bytes that follow
    // it, newest at the root; `tree` holds each node's two children (smaller, then larger),
    // per position modulo prev_mask. One walk down the tree both finds every longer match
    // and puts the position in as the new root, looking at no more than tree_depth nodes.
    PositionArray tree;  // read, like prev, only at nodes put in since the stream began
    uint32_t tree_depth = 0;
};

inline constexpr uint32_t FAST_MATCH_HASH_BITS = 17;
// chains_only: slots of `links`, and the farthest distance a chain reaches. One short of the
// slots, so that a single compare of the distance ends a walk at the reach and at the end of a
// chain alike (see FAST_NO_LINK).
inline constexpr uint32_t FAST_CHAIN_SLOTS = 0x10000;
inline constexpr uint32_t FAST_CHAIN_REACH = FAST_CHAIN_SLOTS - 1;

// chains_only: the fastest level's small chains; tree_depth > 0: binary-tree mode. A stream
// known to end within `positions` bytes gets a hash no larger than it needs, so that starting
// a small one is cheap.
void reset_match_finder(MatchFinder& finder, bool chains_only = false, uint32_t tree_depth = 0,
                        uint32_t positions = NO_POSITION);

// Chains the positions from `inserted` up to `end` (exclusive) that have four bytes of data.
void insert_positions(MatchFinder& finder, const uint8_t* data, uint32_t data_size, uint32_t end);

// Positions from `inserted` up to `end` are left out: no match will start there.
inline void skip_positions(MatchFinder& finder, uint32_t end) {
    if (end > finder.inserted) finder.inserted = end;
}

// The history was cut back to `position` bytes (or is being rewritten from there).
void rewind_match_finder(MatchFinder& finder, uint32_t position);

// The history dropped `offset` bytes from its front (a multiple of the window size).
void rebase_match_finder(MatchFinder& finder, uint32_t offset);

// The shortest long match (codes 270-297) the format allows at `distance`.
inline uint32_t min_long_match_length(uint32_t distance) {
    return 3 + (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
}

// The hash of the four bytes at p, as the chains are keyed.
inline uint32_t match_hash(const MatchFinder& finder, const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return (v * 2654435761u) >> finder.hash_shift;
}

// The first candidate of the 4-byte chain at `pos` (which must have four bytes of data), or
// NO_POSITION (chains_only: FAST_NO_POSITION). Positions below `pos` must be inserted.
uint32_t chain_head(const MatchFinder& finder, const uint8_t* data, uint32_t pos);

// chains_only: an empty head. Every position lies more than the chains' reach after it (by
// unsigned distance), as it does after any head left by a history cut back, so one compare of
// the distance tells a candidate. One byte repeated, as NO_POSITION is, so that a table of
// them is made by memset.
inline constexpr uint32_t FAST_NO_POSITION = 0x80808080u;

// chains_only: no position before within reach. Added to any distance it passes the reach.
inline constexpr uint16_t FAST_NO_LINK = 0xFFFF;

// chains_only: the link that chains `pos` to `before` (the hash's latest position so far).
inline uint16_t chain_link(uint32_t pos, uint32_t before) {
    const uint32_t d = pos - before;
    return d - 1 < FAST_CHAIN_REACH ? static_cast<uint16_t>(d) : FAST_NO_LINK;
}

// Equal bytes at a and b, at most `limit`.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        __builtin_memcpy(&x, a + n, 8);
        __builtin_memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// The longest match at `pos` of at least min_long_match_length bytes, nearest first on equal
// lengths, looking at up to `max_chain` candidates and stopping at `nice` bytes. 0 when none.
// Positions below `pos` must be inserted.
uint32_t longest_match(const MatchFinder& finder, const uint8_t* data, uint32_t pos, uint32_t limit,
                       uint32_t max_chain, uint32_t nice, uint32_t* distance);

// Every match length reached at `pos`, each with the nearest distance that reaches it, in
// rising length: a length-2 match within 256 bytes first when there is one, then long
// matches. Returns how many were written to `out` (room for `max_out`). In binary-tree mode it
// also inserts `pos` (positions below it must be inserted) and `max_chain` is not used.
uint32_t find_matches(MatchFinder& finder, const uint8_t* data, uint32_t data_size, uint32_t pos,
                      uint32_t limit, uint32_t max_chain, uint32_t nice, Match* out,
                      uint32_t max_out);

// The nearest earlier position within 256 bytes with the same two bytes, or 0.
uint32_t short_match_distance(const MatchFinder& finder, const uint8_t* data, uint32_t pos);

}  // namespace vorlune
