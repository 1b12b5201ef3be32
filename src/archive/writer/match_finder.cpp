// Hash chains over the history buffer; see match_finder.h.
#include "archive/writer/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/mman.h>

#include "archive/rar20_tables.h"

namespace vorlune {
namespace {

constexpr uint32_t SHORT_MATCH_REACH = 256;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash4(const MatchFinder& f, const uint8_t* p) {
    return match_hash(f, p);
}

// Reads exactly three bytes: it is also asked at the last three bytes of the data.
inline uint32_t hash3(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 0x9E3779B1u) >> (32 - MATCH_HASH3_BITS);
}

// The reach of a length-3 match (a long match of 3 needs a distance below 0x2000).
constexpr uint32_t LENGTH3_REACH = 0x2000 - 1;

inline uint32_t pair_value(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

constexpr uint32_t MAX_TREE_MATCHES = 32;

// Equal bytes at a and b, at most `limit`, where `room` bytes from b on (and so from a, which
// lies before it) may be read: a word at a time to the end, the last one masked rather than
// compared byte by byte, for the tree's compares and checks end mostly within a word.
inline uint32_t tree_match_length(const uint8_t* a, const uint8_t* b, uint32_t limit,
                                  uint32_t room) {
    uint32_t n = 0;
    uint64_t x;
    uint64_t y;
    while (n + 8 <= limit) {
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) return n + static_cast<uint32_t>(std::countr_zero(diff) >> 3);
        n += 8;
    }
    if (n == limit) return n;
    if (n + 8 > room) {
        while (n < limit && a[n] == b[n])
            ++n;
        return n;
    }
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    return diff == 0 ? limit
                     : std::min(limit, n + static_cast<uint32_t>(std::countr_zero(diff) >> 3));
}

// Puts `pos` into its tree as the new root, splitting the old tree along the way into what
// sorts below and above it. Every match longer than `best` (and long enough for its
// distance, and reported at most `report_limit` long) goes to `out`, which has room for the
// longest ones; returns their number. The comparisons run to the data's end (not the range's),
// so that the tree's order holds whatever range is parsed. `FETCH`: loads are started ahead
// (see below), for trees too large for the cache.
template <bool FETCH>
uint32_t tree_walk_as(MatchFinder& f, const uint8_t* data, uint32_t data_size, uint32_t pos,
                      uint32_t best, Match* out, uint32_t report_limit) {
    const uint8_t* here = data + pos;
    const uint32_t limit = std::min(MAX_MATCH_LENGTH, data_size - pos);
    const uint32_t h = hash4(f, here);
    uint32_t c = f.head[h];
    f.head[h] = pos;
    // The next walks are almost always at pos + 1, 2, 3: each is fetched a stage further while
    // this one runs (its head, then its root, then the root's children), so that a walk finds
    // the top of its tree in the cache.
    if (FETCH && limit > 6) {
        __builtin_prefetch(&f.head[hash4(f, here + 3)]);
        // Likewise the short-match heads the finder reads before that walk.
        __builtin_prefetch(&f.head3[hash3(here + 3)]);
        __builtin_prefetch(&f.head2[pair_value(here + 3)]);
        const uint32_t later_root = f.head[hash4(f, here + 2)];
        if (later_root < pos) {
            __builtin_prefetch(&f.tree[2 * size_t(later_root & f.prev_mask)]);
            __builtin_prefetch(data + later_root);
        }
        const uint32_t next_root = f.head[hash4(f, here + 1)];
        if (next_root < pos) {
            const uint32_t* root = &f.tree[2 * size_t(next_root & f.prev_mask)];
            __builtin_prefetch(&f.tree[2 * size_t(root[0] & f.prev_mask)]);
            __builtin_prefetch(&f.tree[2 * size_t(root[1] & f.prev_mask)]);
        }
    }
    uint32_t* smaller = &f.tree[2 * size_t(pos & f.prev_mask)];
    uint32_t* larger = smaller + 1;
    uint32_t smaller_length = 0;  // bytes every node still below `smaller` shares with here
    uint32_t larger_length = 0;
    uint32_t n = 0;
    for (uint32_t depth = f.tree_depth;; --depth) {
        // Also the end of a tree (NO_POSITION) and nodes beyond the window or cut back.
        if (depth == 0 || c >= pos || pos - c >= WINDOW_SIZE) {
            *smaller = NO_POSITION;
            *larger = NO_POSITION;
            return n;
        }
        uint32_t* node = &f.tree[2 * size_t(c & f.prev_mask)];
        const uint8_t* there = data + c;
        // Both children while this node's bytes are compared: the walk goes on to one of them.
        const uint32_t below = node[0];
        const uint32_t above = node[1];
        if (FETCH) {
            __builtin_prefetch(&f.tree[2 * size_t(below & f.prev_mask)]);
            __builtin_prefetch(&f.tree[2 * size_t(above & f.prev_mask)]);
            __builtin_prefetch(data + (below < pos ? below : pos));
            __builtin_prefetch(data + (above < pos ? above : pos));
        }
        const uint32_t trusted = std::min(smaller_length, larger_length);
        const uint32_t length =
            trusted + tree_match_length(there + trusted, here + trusted, limit - trusted,
                                        data_size - pos - trusted);
        if (out != nullptr && length > best) {
            const uint32_t d = pos - c;
            // The bytes skipped above are taken on trust from the tree's order, which a
            // history cut back or grown past a node's comparisons no longer vouches for: they
            // are checked before a match is reported (the rest was just compared).
            uint32_t reported = std::min(length, report_limit);
            const uint32_t checked = std::min(trusted, reported);
            if (checked != 0) {
                const uint32_t same = tree_match_length(there, here, checked, data_size - pos);
                if (same < checked) reported = same;
            }
            if (reported > best && reported >= min_long_match_length(d)) {
                best = reported;
                if (n == MAX_TREE_MATCHES) --n;  // keep the longest
                out[n++] = Match{reported, d};
            }
        }
        if (length == limit) {
            // Equal as far as can be compared: the new node takes the old one's place.
            *smaller = below;
            *larger = above;
            return n;
        }
        if (there[length] < here[length]) {
            *smaller = c;
            smaller = node + 1;
            c = above;
            smaller_length = length;
        } else {
            *larger = c;
            larger = node;
            c = below;
            larger_length = length;
        }
    }
}

// A tree of up to 64 Ki positions (512 KiB) stays in L2, where fetching ahead only adds
// instructions (3 % of -m5 on the licence texts).
constexpr uint32_t FETCH_MASK = (1u << 17) - 1;

uint32_t tree_walk(MatchFinder& f, const uint8_t* data, uint32_t data_size, uint32_t pos,
                   uint32_t best, Match* out, uint32_t report_limit) {
    return f.prev_mask >= FETCH_MASK
               ? tree_walk_as<true>(f, data, data_size, pos, best, out, report_limit)
               : tree_walk_as<false>(f, data, data_size, pos, best, out, report_limit);
}

}  // namespace

namespace {

// Throws std::bad_alloc as the vectors beside it do (the archive writer catches it).
void zeroed_positions(PositionArray& a, size_t size) {
    if (a.size >= size) return;
    a.at.reset(static_cast<uint32_t*>(std::calloc(size, sizeof(uint32_t))));
    a.size = a.at ? size : 0;
    if (!a.at) throw std::bad_alloc();
}

// `size` heads, all `none`: by memset, since assign() makes a store loop of 4 instructions a
// head, and levels 2-5 empty 65,536 pair heads for every member that is not solid.
static_assert(NO_POSITION == 0xFFu * 0x01010101u && FAST_NO_POSITION == 0x80u * 0x01010101u);
void empty_heads(std::vector<uint32_t>& heads, size_t size, uint32_t none) {
    heads.resize(size);
    // An empty vector's data() may be null, which memset must not be given.
    if (size != 0) std::memset(heads.data(), static_cast<uint8_t>(none), size * sizeof(uint32_t));
}

// Without clearing: read only at slots written since the stream began (see MatchFinder::links).
void uncleared_links(SlotArray<uint16_t>& a, size_t size) {
    if (a.size >= size) return;
    a.at.reset(static_cast<uint16_t*>(std::malloc(size * sizeof(uint16_t))));
    a.size = a.at ? size : 0;
    if (!a.at) throw std::bad_alloc();
}

// Smallest table for a stream of `positions`: twice as many buckets as positions, as the full
// tables have for the reach of their chains. The fastest level's chains are checked four
// bytes at a time and lose next to nothing to collisions at one bucket for two to four
// positions (at most 6 bytes on a licence text of 35 KB, none on most): there a small
// member's cost is the pages its table takes, cleared (and, from a fresh heap, faulted in,
// about 4 us a page) at every start.
constexpr uint32_t MIN_HASH_BITS = 10;

// A full window's trees take 8 MiB that every walk reads at random, a few nodes a position:
// in 4 KiB pages most of those reads also miss the TLB. Asked for huge pages where whole ones
// fit (a hint the system may ignore), the tree needs a few TLB entries and faults in a few
// times instead of two thousand (about 5 % of -m5 on /usr/bin/bash). Pages are still faulted in
// (and zeroed) only when first touched, as calloc leaves them.
constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;

void tree_positions(PositionArray& a, size_t size) {
    if (a.size >= size) return;
    zeroed_positions(a, size);
    const uintptr_t first = reinterpret_cast<uintptr_t>(a.at.get());
    const uintptr_t begin = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (first + size * sizeof(uint32_t)) & ~(HUGE_PAGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void reset_match_finder(MatchFinder& f, bool chains_only, uint32_t tree_depth, uint32_t positions) {
    f.chains_only = chains_only;
    f.tree_depth = chains_only ? 0 : tree_depth;
    // Chains and trees are indexed by position modulo their reach; a stream shorter than that
    // indexes them by its positions themselves and needs only as many.
    uint32_t reach = chains_only ? FAST_CHAIN_SLOTS : WINDOW_SIZE;
    if (positions < reach) reach = std::max(std::bit_ceil(positions), 1u << MIN_HASH_BITS);
    if (f.tree_depth != 0) {
        tree_positions(f.tree, 2 * size_t(reach));
    } else if (chains_only) {
        uncleared_links(f.links, reach);
    } else {
        zeroed_positions(f.prev, reach);
    }
    uint32_t hash_bits = chains_only ? FAST_MATCH_HASH_BITS : MATCH_HASH_BITS;
    // Halved while the half still has that many buckets (fastest level: a quarter as many).
    const uint64_t buckets = chains_only ? uint64_t(positions) / 4 : 2 * uint64_t(positions);
    while (hash_bits > MIN_HASH_BITS && (uint64_t(1) << (hash_bits - 1)) >= buckets)
        --hash_bits;
    f.hash_shift = 32 - hash_bits;
    f.prev_mask = reach - 1;
    empty_heads(f.head, size_t(1) << hash_bits, chains_only ? FAST_NO_POSITION : NO_POSITION);
    empty_heads(f.head3, chains_only ? 0 : size_t(1) << MATCH_HASH3_BITS, NO_POSITION);
    empty_heads(f.head2, chains_only ? 0 : size_t(1) << 16, NO_POSITION);
    f.inserted = 0;
}

void insert_positions(MatchFinder& f, const uint8_t* data, uint32_t data_size, uint32_t end) {
    if (data_size < 4) return;
    end = std::min(end, data_size - 3);
    if (f.chains_only) {
        for (uint32_t p = f.inserted; p < end; ++p) {
            const uint32_t h = hash4(f, data + p);
            f.links[p & f.prev_mask] = chain_link(p, f.head[h]);
            f.head[h] = p;
        }
        if (end > f.inserted) f.inserted = end;
        return;
    }
    if (f.tree_depth != 0) {
        for (uint32_t p = f.inserted; p < end; ++p) {
            tree_walk(f, data, data_size, p, 0, nullptr, 0);
            f.head3[hash3(data + p)] = p;
            f.head2[pair_value(data + p)] = p;
        }
        if (end > f.inserted) f.inserted = end;
        return;
    }
    for (uint32_t p = f.inserted; p < end; ++p) {
        const uint32_t h = hash4(f, data + p);
        f.prev[p & f.prev_mask] = f.head[h];
        f.head[h] = p;
        f.head3[hash3(data + p)] = p;
        f.head2[pair_value(data + p)] = p;
    }
    if (end > f.inserted) f.inserted = end;
}

void rewind_match_finder(MatchFinder& f, uint32_t position) {
    if (f.inserted > position) f.inserted = position;
}

void rebase_match_finder(MatchFinder& f, uint32_t offset) {
    const uint32_t none = f.chains_only ? FAST_NO_POSITION : NO_POSITION;
    auto shift_one = [offset, none](uint32_t& x) {
        x = x != none && x >= offset ? x - offset : none;
    };
    auto shift = [&shift_one](auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, PositionArray>) {
            for (size_t i = 0; i < v.size; ++i)
                shift_one(v[i]);
        } else {
            for (uint32_t& x : v)
                shift_one(x);
        }
    };
    shift(f.head);
    shift(f.head3);
    shift(f.head2);
    shift(f.prev);
    shift(f.tree);
    f.inserted = f.inserted >= offset ? f.inserted - offset : 0;
}

uint32_t chain_head(const MatchFinder& f, const uint8_t* data, uint32_t pos) {
    return f.head[hash4(f, data + pos)];
}

namespace {

// The nearest length-3 candidate: its length when it matches at least 3 bytes within reach.
inline uint32_t near_match(const MatchFinder& f, const uint8_t* data, uint32_t pos, uint32_t limit,
                           uint32_t* distance) {
    if (f.chains_only) return 0;
    const uint32_t c = f.head3[hash3(data + pos)];
    if (c >= pos || pos - c > LENGTH3_REACH) return 0;
    const uint32_t len = match_length(data + c, data + pos, limit);
    if (len < 3) return 0;
    *distance = pos - c;
    return len;
}

// Walks the 4-byte chain at `pos`, calling `found(length, distance)` for every match longer
// than all before it (and long enough for its distance).
template <typename Found>
inline void walk_chain(const MatchFinder& f, const uint8_t* data, uint32_t pos, uint32_t limit,
                       uint32_t max_chain, uint32_t nice, uint32_t best, Found&& found) {
    if (limit < 4 || best >= limit) return;
    const uint8_t* here = data + pos;
    const uint32_t first4 = load32(here);
    uint32_t c = f.head[hash4(f, here)];
    for (uint32_t chain = 0; chain < max_chain; ++chain) {
        // Also the end of a chain (NO_POSITION) and a chain cut back with the history.
        if (c >= pos || pos - c > WINDOW_SIZE) break;
        // A longer match must also agree at the current best length.
        if (data[c + best] == here[best] && load32(data + c) == first4) {
            const uint32_t d = pos - c;
            const uint32_t len = match_length(data + c + 4, here + 4, limit - 4) + 4;
            if (len > best && len >= min_long_match_length(d)) {
                best = len;
                found(len, d);
                if (len >= nice || len >= limit) break;
            }
        }
        const uint32_t next = f.prev[c & f.prev_mask];
        if (next >= c) break;
        c = next;
    }
}

}  // namespace

uint32_t longest_match(const MatchFinder& f, const uint8_t* data, uint32_t pos, uint32_t limit,
                       uint32_t max_chain, uint32_t nice, uint32_t* distance) {
    *distance = 0;
    if (limit < 3) return 0;
    uint32_t best = near_match(f, data, pos, limit, distance);
    if (best >= nice) return best;
    walk_chain(f, data, pos, limit, max_chain, nice, std::max(best, 3u),
               [&](uint32_t len, uint32_t d) {
                   best = len;
                   *distance = d;
               });
    return *distance != 0 ? best : 0;
}

uint32_t short_match_distance(const MatchFinder& f, const uint8_t* data, uint32_t pos) {
    if (f.chains_only) return 0;
    const uint32_t c = f.head2[pair_value(data + pos)];
    if (c >= pos || pos - c > SHORT_MATCH_REACH) return 0;
    if (data[c] != data[pos] || data[c + 1] != data[pos + 1]) return 0;
    return pos - c;
}

uint32_t find_matches(MatchFinder& f, const uint8_t* data, uint32_t data_size, uint32_t pos,
                      uint32_t limit, uint32_t max_chain, uint32_t nice, Match* out,
                      uint32_t max_out) {
    uint32_t n = 0;
    if (limit < 2 || max_out < 3) return 0;
    const uint32_t short_distance = short_match_distance(f, data, pos);
    if (short_distance != 0) out[n++] = Match{2, short_distance};
    if (limit < 3) return n;
    uint32_t d3 = 0;
    const uint32_t len3 = near_match(f, data, pos, limit, &d3);
    if (len3 != 0) out[n++] = Match{len3, d3};
    if (f.tree_depth != 0) {
        if (pos + 4 > data_size || f.inserted != pos) return n;
        Match found[MAX_TREE_MATCHES];
        const uint32_t count = tree_walk(f, data, data_size, pos, std::max(len3, 3u), found, limit);
        f.head3[hash3(data + pos)] = pos;
        f.head2[pair_value(data + pos)] = pos;
        f.inserted = pos + 1;
        for (uint32_t k = 0; k < count; ++k) {
            if (n == max_out) --n;
            out[n++] = found[k];
        }
        return n;
    }
    if (len3 >= nice) return n;
    walk_chain(f, data, pos, limit, max_chain, nice, std::max(len3, 3u),
               [&](uint32_t len, uint32_t d) {
                   if (n == max_out) --n;  // keep the longest
                   out[n++] = Match{len, d};
               });
    return n;
}

}  // namespace vorlune
