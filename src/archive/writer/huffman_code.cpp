// Code lengths are first computed without a limit, in place over the sorted counts (Moffat
// and Katajainen's method: one pass pairs the two lightest items into a parent, a second gives
// every parent its depth, a third hands the depths out to the leaves). Only when the longest
// code would pass the limit does package-merge (the coin collector's solution) run: at each of
// max_length - 1 levels the sorted list is paired into packages and merged with the leaves
// again; the cheapest 2n - 2 items of the last list name every leaf as often as its code is
// long. Its items are kept in one arena, packages pointing at their two halves.
#include "archive/writer/huffman_code.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorlune {
namespace {

struct Item {
    uint64_t weight;
    int32_t left;   // arena index of a package's halves, or -1 for a leaf
    int32_t right;  // for a leaf: its symbol
};

void count_leaves(const std::vector<Item>& arena, int32_t index, uint8_t* lengths) {
    // Iterative: a package's halves go on a small stack.
    int32_t stack[64 * 16];
    int top = 0;
    stack[top++] = index;
    while (top > 0) {
        const Item& it = arena[static_cast<size_t>(stack[--top])];
        if (it.left < 0) {
            ++lengths[it.right];
        } else {
            stack[top++] = it.left;
            stack[top++] = it.right;
        }
    }
}

// On entry a[0..n) holds the weights in rising order (n >= 2); on exit a[i] is the code length
// of the i-th lightest, never rising with i.
void minimum_redundancy_lengths(uint64_t* a, uint32_t n) {
    // Pairing: a[next] becomes the weight of a new internal node, and a consumed internal
    // node's slot points at its parent.
    uint32_t root = 0;
    uint32_t leaf = 2;
    a[0] += a[1];
    for (uint32_t next = 1; next + 1 < n; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Depths of the internal nodes, the root (n - 2) at 0.
    a[n - 2] = 0;
    for (uint32_t next = n - 2; next-- > 0;)
        a[next] = a[a[next]] + 1;
    // Leaves: at each depth, the nodes available but not used by internal nodes are leaves.
    int64_t available = 1;
    int64_t internal = static_cast<int64_t>(n) - 2;
    int64_t next = static_cast<int64_t>(n) - 1;
    uint64_t depth = 0;
    while (available > 0) {
        int64_t used = 0;
        while (internal >= 0 && a[internal] == depth) {
            ++used;
            --internal;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
    }
}

// The used symbols of `counts` in rising order of count (ties by symbol) into `used`, and their
// unlimited code lengths into `a` (a[i] for used[i]). Returns how many are used; with fewer
// than two, `lengths` is already complete.
uint32_t unlimited_lengths(const uint32_t* counts, uint32_t count, uint8_t* lengths, uint32_t* used,
                           uint64_t* a) {
    std::memset(lengths, 0, count);
    // Count and symbol in one key: the order wanted is the keys' own, sorted without a look
    // back into the counts.
    // Every key is written and only the used ones kept: which symbols are used follows no
    // pattern a branch could learn.
    uint32_t n = 0;
    for (uint32_t s = 0; s < count; ++s) {
        a[n] = uint64_t(counts[s]) << 32 | s;
        n += counts[s] != 0 ? 1 : 0;
    }
    if (n == 0) return 0;
    if (n == 1) {
        used[0] = static_cast<uint32_t>(a[0]);
        lengths[used[0]] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return 1;
    }
    std::sort(a, a + n);
    for (uint32_t i = 0; i < n; ++i) {
        used[i] = static_cast<uint32_t>(a[i]);
        a[i] >>= 32;
    }
    minimum_redundancy_lengths(a, n);
    return n;
}

// Unlimited lengths first (most alphabets stay within the limit); package-merge only when
// they do not and `exact` asks for the cheapest code under the limit, otherwise they are cut.
void code_lengths(const uint32_t* counts, uint32_t count, uint32_t max_length, uint8_t* lengths,
                  bool exact) {
    uint32_t used[MAX_ALPHABET];
    uint64_t a[MAX_ALPHABET];
    const uint32_t n = unlimited_lengths(counts, count, lengths, used, a);
    if (n < 2) return;
    if (a[0] <= max_length || !exact) {
        for (uint32_t i = 0; i < n; ++i)
            lengths[used[i]] = static_cast<uint8_t>(std::min<uint64_t>(a[i], max_length));
        return;
    }

    std::vector<Item> arena;
    arena.reserve(size_t(n) * (2 * max_length + 1));
    for (uint32_t i = 0; i < n; ++i)
        arena.push_back(Item{counts[used[i]], -1, static_cast<int32_t>(used[i])});

    // The list of the deepest level is the leaves themselves.
    std::vector<int32_t> list(n);
    for (uint32_t i = 0; i < n; ++i)
        list[i] = static_cast<int32_t>(i);
    std::vector<int32_t> next;
    for (uint32_t level = 1; level < max_length; ++level) {
        // Pair the list into packages and merge them with the leaves, leaves first on ties.
        next.clear();
        uint32_t leaf = 0;
        size_t pair = 0;
        while (leaf < n || pair + 1 < list.size()) {
            const bool take_leaf =
                pair + 1 >= list.size() ||
                (leaf < n &&
                 arena[leaf].weight <= arena[static_cast<size_t>(list[pair])].weight +
                                           arena[static_cast<size_t>(list[pair + 1])].weight);
            if (take_leaf) {
                next.push_back(static_cast<int32_t>(leaf++));
            } else {
                const Item& a = arena[static_cast<size_t>(list[pair])];
                const Item& b = arena[static_cast<size_t>(list[pair + 1])];
                arena.push_back(Item{a.weight + b.weight, list[pair], list[pair + 1]});
                next.push_back(static_cast<int32_t>(arena.size() - 1));
                pair += 2;
            }
        }
        list.swap(next);
    }
    for (uint32_t i = 0; i < 2 * n - 2; ++i)
        count_leaves(arena, list[i], lengths);
}

}  // namespace

void build_code_lengths(const uint32_t* counts, uint32_t count, uint32_t max_length,
                        uint8_t* lengths) {
    code_lengths(counts, count, max_length, lengths, true);
}

void estimate_code_lengths(const uint32_t* counts, uint32_t count, uint32_t max_length,
                           uint8_t* lengths) {
    code_lengths(counts, count, max_length, lengths, false);
}

void first_canonical_codes(const uint8_t* lengths, uint32_t count, uint32_t next[16]) {
    uint32_t per_length[16] = {};
    for (uint32_t s = 0; s < count; ++s)
        ++per_length[lengths[s] & 15];
    next[0] = 0;
    uint32_t code = 0;
    for (uint32_t l = 1; l < 16; ++l) {
        code = (code + (l > 1 ? per_length[l - 1] : 0)) << 1;
        next[l] = code;
    }
}

void canonical_codes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
    uint32_t next[16];
    first_canonical_codes(lengths, count, next);
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t l = lengths[s] & 15;
        codes[s] = l != 0 ? static_cast<uint16_t>(next[l]++) : 0;
    }
}

uint32_t first_canonical_symbol(const uint8_t* lengths, uint32_t count) {
    uint32_t best = count;
    uint32_t best_length = 16;
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] != 0 && lengths[s] < best_length) {
            best = s;
            best_length = lengths[s];
        }
    }
    return best;
}

uint64_t coded_bits(const uint32_t* counts, const uint8_t* lengths, uint32_t count) {
    uint64_t bits = 0;
    for (uint32_t s = 0; s < count; ++s)
        bits += uint64_t(counts[s]) * lengths[s];
    return bits;
}

}  // namespace vorlune
