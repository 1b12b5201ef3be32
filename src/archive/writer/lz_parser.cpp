// Greedy, lazy and optimal parsing; see lz_parser.h. Every candidate is priced as the literals
// it replaces minus its own cost (its "gain"); the optimal parse instead keeps, for every
// position of the range, the cheapest way found to reach it together with the match history
// that way leaves, and relaxes from there with literals, ring matches, the repeat symbol and
// every length of every match the finder reports.
#include "archive/writer/lz_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

namespace vorlune {
namespace {

constexpr uint32_t UNREACHED = 0xFFFFFFFFu;
constexpr uint32_t MAX_MATCHES_PER_POSITION = 32;

enum StepKind : uint8_t {
    STEP_LITERAL,
    STEP_REPEAT_LAST,
    STEP_RING,  // + ring index 0-3
    STEP_SHORT = STEP_RING + 4,
    STEP_LONG,
};

// std::log2 of a count, the small ones (most of a small member's) from a table of its own
// results, a tenth of its instructions.
constexpr uint32_t LOG2_TABLE_SIZE = 1024;

inline double log2_of(uint32_t count) {
    static const auto table = [] {
        std::array<double, LOG2_TABLE_SIZE> t{};
        for (uint32_t k = 1; k < LOG2_TABLE_SIZE; ++k)
            t[k] = std::log2(double(k));
        return t;
    }();
    return count < LOG2_TABLE_SIZE ? table[count] : std::log2(double(count));
}

// Costs of one alphabet from its counts.
void fill_costs(const uint32_t* counts, uint32_t n, uint32_t* costs, double unused_bits) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += counts[i];
    if (total == 0) {
        for (uint32_t i = 0; i < n; ++i)
            costs[i] = static_cast<uint32_t>(unused_bits * COST_SCALE);
        return;
    }
    const double log_total = std::log2(double(total));
    const double unseen = std::min(15.0, log_total + 2.0);
    const uint32_t unseen_cost = static_cast<uint32_t>(unseen * COST_SCALE + 0.5);  // 2 to 15 bits
    for (uint32_t i = 0; i < n; ++i) {
        if (counts[i] == 0) {
            costs[i] = unseen_cost;
            continue;
        }
        const double bits = std::clamp(log_total - log2_of(counts[i]), 1.0, 15.0);
        costs[i] = static_cast<uint32_t>(bits * COST_SCALE + 0.5);
    }
}

// Slot by slot: each fills the values it covers with one cost.
void derive_costs(CostModel& m) {
    constexpr uint32_t LENGTH_SLOTS_COUNT = std::size(LENGTH_BASE);
    static_assert(LENGTH_SLOTS_COUNT == LONG_MATCH_SYMBOLS &&
                  LENGTH_SLOTS_COUNT == REPEAT_ALPHABET);
    for (uint32_t slot = 0; slot < LENGTH_SLOTS_COUNT; ++slot) {
        const uint32_t end = slot + 1 < LENGTH_SLOTS_COUNT ? LENGTH_BASE[slot + 1] : 256;
        const uint32_t long_cost =
            m.main[SYMBOL_LONG_MATCH + slot] + LENGTH_BITS[slot] * COST_SCALE;
        const uint32_t ring_cost = m.repeat[slot] + LENGTH_BITS[slot] * COST_SCALE;
        std::fill(m.long_length + LENGTH_BASE[slot], m.long_length + end, long_cost);
        std::fill(m.ring_length + LENGTH_BASE[slot], m.ring_length + end, ring_cost);
    }
    static_assert(std::size(SHORT_DIST_BASE) == SHORT_MATCH_SYMBOLS);
    for (uint32_t slot = 0; slot < SHORT_MATCH_SYMBOLS; ++slot) {
        const uint32_t end = slot + 1 < SHORT_MATCH_SYMBOLS ? SHORT_DIST_BASE[slot + 1] : 256;
        const uint32_t cost =
            m.main[SYMBOL_SHORT_MATCH + slot] + SHORT_DIST_BITS[slot] * COST_SCALE;
        std::fill(m.short_match + SHORT_DIST_BASE[slot], m.short_match + end, cost);
    }
}

// A candidate of the greedy and lazy parses.
struct Candidate {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;
    uint8_t kind = STEP_LITERAL;
};

// The greedy and lazy parses price literals by prefix sums over a window of the range that
// moves on with the parse: it stays in the cache, and a member needs no array of its size.
constexpr uint32_t LITERAL_WINDOW = 8192;
constexpr uint32_t LITERAL_SUMS = LITERAL_WINDOW + MAX_MATCH_LENGTH + 1;

struct LiteralSums {
    uint32_t* prefix;  // prefix[i]: literal costs of data[base, base + i), up to `covered`
    uint32_t base = 0;
    uint32_t covered = 0;
};

struct RangeContext {
    const uint8_t* data;
    uint32_t data_size;
    uint32_t begin;
    uint32_t end;
    const CostModel* costs;
    LiteralSums* literals;
};

// Once per window: kept out of the searches that call it, whose registers it took (1.7 % of
// level 1's parse instructions on the licence texts).
[[gnu::noinline]] void fill_literal_sums(const RangeContext& r, uint32_t pos) {
    LiteralSums& w = *r.literals;
    const uint32_t n = std::min(r.end - pos, LITERAL_SUMS - 1);
    const uint32_t* costs = r.costs->main;
    const uint8_t* bytes = r.data + pos;
    uint32_t* prefix = w.prefix;
    uint32_t sum = 0;
    prefix[0] = 0;
    uint32_t i = 0;
    // Eight bytes a load, taken apart in a register.
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        uint32_t* out = prefix + i + 1;
#pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; ++k, word >>= 8) {
            sum += costs[word & 0xFF];
            out[k] = sum;
        }
    }
    for (; i < n; ++i) {
        sum += costs[bytes[i]];
        prefix[i + 1] = sum;
    }
    w.base = pos;
    w.covered = pos + n;
}

// Makes literal_sum good for every match at `pos`.
inline void cover_literals(const RangeContext& r, uint32_t pos) {
    if (std::min(r.end, pos + MAX_MATCH_LENGTH) > r.literals->covered) fill_literal_sums(r, pos);
}

inline int32_t literal_sum(const RangeContext& r, uint32_t pos, uint32_t length) {
    const LiteralSums& w = *r.literals;
    const uint32_t i = pos - w.base;
    return static_cast<int32_t>(w.prefix[i + length] - w.prefix[i]);
}

inline bool ring_duplicate(const LzState& s, uint32_t j) {
    for (uint32_t k = 0; k < j; ++k)
        if (s.ring[k] == s.ring[j]) return true;
    return false;
}

inline bool in_ring(const LzState& s, uint32_t distance) {
    return s.ring[0] == distance || s.ring[1] == distance || s.ring[2] == distance ||
           s.ring[3] == distance;
}

inline void consider(Candidate& best, uint32_t length, uint32_t distance, int32_t gain,
                     uint8_t kind) {
    if (gain > best.gain || (gain == best.gain && best.length != 0 && length > best.length)) {
        best = Candidate{length, distance, gain, kind};
    }
}

Candidate best_candidate(Parser& p, const ParseSettings& settings, const RangeContext& r,
                         uint32_t pos, const LzState& s) {
    Candidate best;
    const uint32_t limit = std::min(MAX_MATCH_LENGTH, r.end - pos);
    if (limit < 2) return best;
    cover_literals(r, pos);
    insert_positions(p.finder, r.data, r.data_size, pos);
    const CostModel& m = *r.costs;
    const uint8_t* here = r.data + pos;

    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t d = s.ring[j];
        if (d == 0 || d > pos || ring_duplicate(s, j)) continue;
        const uint32_t min_length = OLD_DISTANCE_MIN_LENGTH + ring_length_bonus(d);
        if (limit < min_length) continue;
        const uint32_t length = match_length(here - d, here, limit);
        if (length < min_length) continue;
        const int32_t cost = static_cast<int32_t>(m.main[SYMBOL_OLD_DISTANCE + j] +
                                                  m.ring_length[length - min_length]);
        consider(best, length, d, literal_sum(r, pos, length) - cost,
                 static_cast<uint8_t>(STEP_RING + j));
    }
    if (s.last_length >= 2 && s.last_length <= limit && s.last_distance <= pos &&
        match_length(here - s.last_distance, here, s.last_length) == s.last_length) {
        consider(
            best, s.last_length, s.last_distance,
            literal_sum(r, pos, s.last_length) - static_cast<int32_t>(m.main[SYMBOL_REPEAT_LAST]),
            STEP_REPEAT_LAST);
    }
    uint32_t distance;
    const uint32_t length = longest_match(p.finder, r.data, pos, limit, settings.max_chain,
                                          settings.nice_length, &distance);
    if (length != 0 && !in_ring(s, distance)) {
        const int32_t cost = static_cast<int32_t>(
            m.long_length[length - min_long_match_length(distance)] + distance_cost(m, distance));
        consider(best, length, distance, literal_sum(r, pos, length) - cost, STEP_LONG);
    }
    if (best.length < 3) {
        const uint32_t near = short_match_distance(p.finder, r.data, pos);
        if (near != 0 && !in_ring(s, near)) {
            consider(best, 2, near,
                     literal_sum(r, pos, 2) - static_cast<int32_t>(m.short_match[near - 1]),
                     STEP_SHORT);
        }
    }
    return best;
}

// The token of a step and the history after it.
Token make_step_token(uint8_t kind, uint32_t length, uint32_t distance, const uint8_t* here,
                      LzState& s) {
    Token t;
    switch (kind) {
        case STEP_LITERAL:
            return literal_token(*here);
        case STEP_REPEAT_LAST:
            t = repeat_last_token();
            break;
        case STEP_SHORT:
            t = short_token(distance);
            break;
        case STEP_LONG:
            t = long_token(length, distance);
            break;
        default:
            t = ring_token(kind - STEP_RING, length, distance);
            break;
    }
    apply_match(s, t, length, distance);
    return t;
}

void lazy_parse(Parser& p, const ParseSettings& settings, const RangeContext& r, LzState& s,
                std::vector<Token>& out) {
    const bool lazy = settings.kind == ParseKind::LAZY;
    uint32_t pos = r.begin;
    Candidate current = best_candidate(p, settings, r, pos, s);
    while (pos < r.end) {
        if (current.length == 0) {
            out.push_back(literal_token(r.data[pos]));
            ++pos;
            if (pos < r.end) current = best_candidate(p, settings, r, pos, s);
            continue;
        }
        if (lazy && current.length < settings.lazy_length && pos + 1 < r.end) {
            const Candidate next = best_candidate(p, settings, r, pos + 1, s);
            if (next.gain > current.gain) {
                out.push_back(literal_token(r.data[pos]));
                ++pos;
                current = next;
                continue;
            }
        }
        out.push_back(
            make_step_token(current.kind, current.length, current.distance, r.data + pos, s));
        pos += current.length;
        if (pos < r.end) current = best_candidate(p, settings, r, pos, s);
    }
}

// The fastest parse: at every position the newest ring distance and the 4-byte chain (up to
// max_chain candidates), the longest match taken when it saves bits (unless the next position
// has one longer still, for matches shorter than lazy_length), the ring code wherever the
// distance is in the ring. No short matches (length 2 or 3) and no repeat symbol.
inline uint32_t load_word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct FastMatch {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;
    Token token{};
};

// Chains `pos` (the next unchained position) and finds its best match under `s`: the newest
// ring distance's, or else one from the chain longer than `shorter` bytes. Inlined at both
// calls: returned through memory, its token was stored in pieces and read back whole.
template <bool PREFETCH>
[[gnu::always_inline]] inline FastMatch fast_search(MatchFinder& f, const ParseSettings& settings,
                                                    const RangeContext& r, uint32_t pos,
                                                    const LzState& s, uint32_t shorter = 3) {
    const uint8_t* data = r.data;
    const uint8_t* here = data + pos;
    const uint32_t limit = std::min(MAX_MATCH_LENGTH, r.end - pos);
    const uint32_t h = match_hash(f, here);
    const uint32_t c = f.head[h];
    f.links[pos & f.prev_mask] = chain_link(pos, c);
    f.head[h] = pos;
    // The next position is most often searched next: its chain's head is on its way.
    if (PREFETCH && pos + 5 <= r.data_size) __builtin_prefetch(&f.head[match_hash(f, here + 1)]);
    uint32_t length = 0;
    uint32_t distance = 0;
    const uint32_t d0 = s.ring[0];
    if (d0 != 0 && d0 <= pos && here[-int64_t(d0)] == here[0])
        length = match_length(here - d0, here, limit);
    if (length >= OLD_DISTANCE_MIN_LENGTH + ring_length_bonus(d0)) {
        distance = d0;
    } else {
        length = std::min(shorter, limit);
    }
    const uint32_t first = pos - c;  // an empty head or one cut back lies beyond reach
    if (length < settings.nice_length && length < limit && first - 1 < FAST_CHAIN_REACH &&
        settings.max_chain != 0) {
        // A farther match must be longer by more than its dearer distance costs.
        const uint32_t margin = distance != 0 ? 1 : 0;
        const uint16_t* links = f.links.at.get();
        const uint32_t mask = f.prev_mask;
        // A longer match agrees on the four bytes that end at the current length (at least
        // the first four: a ring match may be two bytes long, and a probe before `here` reads
        // before a candidate at the data's first byte).
        const uint8_t* probe = here + std::max(length, 3u) - 3;
        uint32_t tail = load_word(probe);
        // Candidates by their distance back: the links add up to it.
        uint32_t d = first;
        for (uint32_t chain = settings.max_chain;;) {
            if (load_word(probe - d) == tail) {
                const uint32_t l = match_length(here - d, here, limit);
                if (l > length + margin && l >= min_long_match_length(d)) {
                    length = l;
                    distance = d;
                    if (l >= settings.nice_length || l == limit) break;
                    probe = here + length - 3;
                    tail = load_word(probe);
                }
            }
            if (--chain == 0) break;
            d += links[(pos - d) & mask];
            if (d > FAST_CHAIN_REACH) break;
        }
    }
    // A search that finds nothing makes no result.
    if (distance == 0) return FastMatch{};
    FastMatch best;
    cover_literals(r, pos);
    const CostModel& m = *r.costs;
    uint32_t ring = 4;
    for (uint32_t j = 0; j < 4; ++j) {
        if (s.ring[j] == distance) {
            ring = j;
            break;
        }
    }
    int32_t cost;
    if (ring < 4) {
        const uint32_t min_length = OLD_DISTANCE_MIN_LENGTH + ring_length_bonus(distance);
        cost = static_cast<int32_t>(m.main[SYMBOL_OLD_DISTANCE + ring] +
                                    m.ring_length[length - min_length]);
        best.token = ring_token(ring, length, distance);
    } else {
        cost = static_cast<int32_t>(m.long_length[length - min_long_match_length(distance)] +
                                    distance_cost(m, distance));
        best.token = long_token(length, distance);
    }
    best.gain = literal_sum(r, pos, length) - cost;
    if (best.gain > 0) {
        best.length = length;
        best.distance = distance;
    }
    return best;
}

// Heads of the fast chains up to this size stay in the first-level cache beside the chains
// and the bytes (members up to 8 KiB).
constexpr size_t PREFETCHED_HEADS_BYTES = 16 * 1024;

// PREFETCH: the heads are too many for the first-level cache, and the next search's is fetched
// ahead (a small member's all fit, and hashing twice was 6 instructions a search).
template <bool PREFETCH>
void greedy_parse(Parser& p, const ParseSettings& caller_settings, const RangeContext& caller_range,
                  LzState& s, std::vector<Token>& out) {
    // Copies of the caller's: they could lie where the chains' stores go, and would be read
    // again after every one.
    const ParseSettings settings = caller_settings;
    const RangeContext r = caller_range;
    MatchFinder& f = p.finder;
    const uint8_t* data = r.data;
    insert_positions(f, data, r.data_size, r.begin);
    // Positions from `pos` on are searched; those below `unchained` are in the chains already.
    // The last three of the range have no four bytes.
    const uint32_t chained_end = r.end >= 3 ? r.end - 3 : 0;
    uint32_t pos = r.begin;
    uint32_t unchained = pos;
    bool have_next = false;
    FastMatch current;
    ParseSettings ahead = settings;
    if (settings.lookahead_chain != 0) ahead.max_chain = settings.lookahead_chain;
    while (pos < r.end) {
        if (pos >= chained_end) {
            out.push_back(literal_token(data[pos]));
            ++pos;
            continue;
        }
        if (!have_next) {
            current = fast_search<PREFETCH>(f, settings, r, pos, s);
            unchained = pos + 1;
        }
        have_next = false;
        if (current.length == 0) {
            out.push_back(literal_token(data[pos]));
            ++pos;
            continue;
        }
        if (current.length < settings.lazy_length && pos + 1 < chained_end) {
            // One step on, a long match no longer than this one's seldom pays for the
            // literal before it: the chain is asked only for those at least as long.
            const FastMatch next =
                fast_search<PREFETCH>(f, ahead, r, pos + 1, s, std::max(current.length - 1, 3u));
            unchained = pos + 2;
            if (next.gain > current.gain) {
                out.push_back(literal_token(data[pos]));
                ++pos;
                current = next;
                have_next = true;
                continue;
            }
        }
        apply_match(s, current.token, current.length, current.distance);
        out.push_back(current.token);
        const uint32_t next_pos = pos + current.length;
        if (PREFETCH && next_pos + 4 <= r.data_size)
            __builtin_prefetch(&f.head[match_hash(f, data + next_pos)]);
        for (uint32_t q = unchained; q < std::min(next_pos, chained_end); ++q) {
            const uint32_t hq = match_hash(f, data + q);
            f.links[q & f.prev_mask] = chain_link(q, f.head[hq]);
            f.head[hq] = q;
        }
        pos = next_pos;
        unchained = std::max(unchained, pos);
    }
    f.inserted = std::max(f.inserted, std::max(unchained, std::min(r.end, chained_end)));
}

// Every position's matches, skipping the inside of any match of at least the nice length.
void collect_matches(Parser& p, const ParseSettings& settings, const RangeContext& r) {
    const uint32_t n = r.end - r.begin;
    p.match_offsets.assign(n + 1, 0);
    p.matches.clear();
    Match found[MAX_MATCHES_PER_POSITION];
    uint32_t i = 0;
    while (i < n) {
        const uint32_t pos = r.begin + i;
        insert_positions(p.finder, r.data, r.data_size, pos);
        p.match_offsets[i] = static_cast<uint32_t>(p.matches.size());
        const uint32_t limit = std::min(MAX_MATCH_LENGTH, r.end - pos);
        const uint32_t count =
            find_matches(p.finder, r.data, r.data_size, pos, limit, settings.max_chain,
                         settings.nice_length, found, MAX_MATCHES_PER_POSITION);
        p.matches.insert(p.matches.end(), found, found + count);
        uint32_t step = 1;
        if (count != 0 && found[count - 1].length >= settings.nice_length) {
            step = found[count - 1].length;
        }
        for (uint32_t k = 1; k < step; ++k)
            p.match_offsets[i + k] = static_cast<uint32_t>(p.matches.size());
        i += step;
    }
    p.match_offsets[n] = static_cast<uint32_t>(p.matches.size());
}

inline void relax(std::vector<PathNode>& nodes, uint32_t to, uint32_t cost, uint32_t from,
                  uint8_t kind, uint32_t length, uint32_t distance) {
    PathNode& node = nodes[to];
    if (cost < node.cost) {
        node.cost = cost;
        node.from = from;
        node.kind = kind;
        node.length = static_cast<uint16_t>(length);
        node.distance = distance;
    }
}

// The history after reaching a node by its step.
void settle_state(std::vector<PathNode>& nodes, uint32_t i) {
    PathNode& node = nodes[i];
    node.state = nodes[node.from].state;
    if (node.kind == STEP_LITERAL) return;
    push_distance(node.state, node.distance);
    if (node.kind != STEP_REPEAT_LAST) {
        node.state.last_length = node.length;
        node.state.last_distance = node.distance;
    }
}

inline uint16_t load_pair(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void optimal_pass(Parser& p, const ParseSettings& settings, const RangeContext& r,
                  const LzState& start, LzState& s, std::vector<Token>& out) {
    const uint32_t n = r.end - r.begin;
    const CostModel& m = *r.costs;
    std::vector<PathNode>& nodes = p.nodes;
    nodes.resize(n + 1);
    for (uint32_t i = 0; i <= n; ++i)
        nodes[i].cost = UNREACHED;
    nodes[0].cost = 0;
    nodes[0].from = 0;
    nodes[0].state = start;

    uint32_t i = 0;
    while (i < n) {
        if (i != 0) settle_state(nodes, i);
        const PathNode& node = nodes[i];
        const uint32_t base = node.cost;
        // Only nodes after this one are written below, so its history is read in place.
        const LzState& st = node.state;
        const uint32_t pos = r.begin + i;
        const uint8_t* here = r.data + pos;
        const uint32_t limit = std::min(MAX_MATCH_LENGTH, n - i);

        relax(nodes, i + 1, base + m.main[*here], i, STEP_LITERAL, 1, 0);
        if (limit < 2) {
            ++i;
            continue;
        }
        const uint16_t first_pair = load_pair(here);
        // Whether a ring distance matches two bytes here: only then can a match the finder
        // reports have a distance in the ring.
        bool ring_here = false;
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t d = st.ring[j];
            if (d == 0 || d > pos) continue;
            // No ring match is shorter than two bytes: most positions end here.
            if (load_pair(here - d) != first_pair) continue;
            ring_here = true;
            if (ring_duplicate(st, j)) continue;
            const uint32_t min_length = OLD_DISTANCE_MIN_LENGTH + ring_length_bonus(d);
            if (limit < min_length) continue;
            const uint32_t length = match_length(here - d, here, limit);
            const uint32_t code = base + m.main[SYMBOL_OLD_DISTANCE + j];
            for (uint32_t l = min_length; l <= length; ++l)
                relax(nodes, i + l, code + m.ring_length[l - min_length], i,
                      static_cast<uint8_t>(STEP_RING + j), l, d);
        }
        if (st.last_length >= 2 && st.last_length <= limit && st.last_distance <= pos &&
            here[-int64_t(st.last_distance)] == here[0] &&
            match_length(here - st.last_distance, here, st.last_length) == st.last_length) {
            relax(nodes, i + st.last_length, base + m.main[SYMBOL_REPEAT_LAST], i, STEP_REPEAT_LAST,
                  st.last_length, st.last_distance);
        }

        const Match* list = p.matches.data() + p.match_offsets[i];
        const uint32_t count = p.match_offsets[i + 1] - p.match_offsets[i];
        uint32_t reached = 1;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t length = std::min(list[k].length, limit);
            const uint32_t d = list[k].distance;
            if (length <= reached) continue;
            if (ring_here && in_ring(st, d)) {
                reached = length;
                continue;
            }
            uint32_t l = reached + 1;
            if (l == 2) {
                if (d <= 256) relax(nodes, i + 2, base + m.short_match[d - 1], i, STEP_SHORT, 2, d);
                ++l;
            }
            const uint32_t min_length = min_long_match_length(d);
            const uint32_t code = base + distance_cost(m, d);
            for (l = std::max(l, min_length); l <= length; ++l)
                relax(nodes, i + l, code + m.long_length[l - min_length], i, STEP_LONG, l, d);
            reached = length;
        }
        // A match of the nice length is taken as it stands (the finder skipped its inside).
        if (count != 0 && list[count - 1].length >= settings.nice_length) {
            const uint32_t length = std::min(list[count - 1].length, limit);
            i += length;
            continue;
        }
        ++i;
    }

    // Walk back from the end, then replay the steps forwards.
    p.path.clear();
    for (uint32_t at = n; at != 0; at = nodes[at].from)
        p.path.push_back(at);
    s = start;
    uint32_t pos = r.begin;
    for (auto it = p.path.rbegin(); it != p.path.rend(); ++it) {
        const PathNode& node = nodes[*it];
        out.push_back(make_step_token(node.kind, node.length, node.distance, r.data + pos, s));
        pos += node.kind == STEP_LITERAL ? 1 : node.length;
    }
}

}  // namespace

void cost_model_from_histogram(CostModel& m, const LzHistogram& h) {
    fill_costs(h.main, MAIN_ALPHABET, m.main, 9.0);
    fill_costs(h.distance, DISTANCE_ALPHABET, m.distance, 5.0);
    fill_costs(h.repeat, REPEAT_ALPHABET, m.repeat, 4.0);
    derive_costs(m);
}

void default_cost_model(CostModel& m, const uint8_t* bytes, uint32_t count) {
    // Four tables, a word of bytes at a time: runs of one byte (spaces, zeros) do not wait on
    // the count they just wrote.
    uint32_t tables[4][256] = {};
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const uint32_t low = static_cast<uint32_t>(word);
        const uint32_t high = static_cast<uint32_t>(word >> 32);
        ++tables[0][low & 0xFF];
        ++tables[1][(low >> 8) & 0xFF];
        ++tables[2][(low >> 16) & 0xFF];
        ++tables[3][low >> 24];
        ++tables[0][high & 0xFF];
        ++tables[1][(high >> 8) & 0xFF];
        ++tables[2][(high >> 16) & 0xFF];
        ++tables[3][high >> 24];
    }
    for (; i < count; ++i)
        ++tables[0][bytes[i]];
    uint32_t counts[256];
    for (uint32_t b = 0; b < 256; ++b)
        counts[b] = tables[0][b] + tables[1][b] + tables[2][b] + tables[3][b];
    uint32_t literal_costs[256];
    fill_costs(counts, 256, literal_costs, 8.0);
    for (uint32_t b = 0; b < 256; ++b)
        m.main[b] = literal_costs[b] + COST_SCALE / 2;
    m.main[SYMBOL_REPEAT_LAST] = 8 * COST_SCALE;
    m.main[SYMBOL_OLD_DISTANCE] = 6 * COST_SCALE;
    for (uint32_t j = 1; j < 4; ++j)
        m.main[SYMBOL_OLD_DISTANCE + j] = 8 * COST_SCALE;
    for (uint32_t k = 0; k < SHORT_MATCH_SYMBOLS; ++k)
        m.main[SYMBOL_SHORT_MATCH + k] = 8 * COST_SCALE;
    m.main[SYMBOL_TABLE_BLOCK] = 15 * COST_SCALE;
    for (uint32_t k = 0; k < LONG_MATCH_SYMBOLS; ++k)
        m.main[SYMBOL_LONG_MATCH + k] = (6 + k / 3) * COST_SCALE;
    for (uint32_t k = 0; k < DISTANCE_ALPHABET; ++k)
        m.distance[k] = 5 * COST_SCALE;
    for (uint32_t k = 0; k < REPEAT_ALPHABET; ++k)
        m.repeat[k] = (3 + k / 4) * COST_SCALE;
    derive_costs(m);
}

void parse_range(Parser& p, const ParseSettings& settings, const uint8_t* data, uint32_t data_size,
                 uint32_t begin, uint32_t end, LzState& state, const CostModel& costs,
                 std::vector<Token>& out) {
    if (end <= begin) return;
    RangeContext r{data, data_size, begin, end, &costs, nullptr};
    if (settings.kind != ParseKind::OPTIMAL) {
        if (!p.literal_sums) p.literal_sums.reset(new uint32_t[LITERAL_SUMS]);
        LiteralSums literals{p.literal_sums.get()};
        r.literals = &literals;
        if (settings.kind == ParseKind::GREEDY) {
            if (p.finder.head.size() * sizeof(p.finder.head[0]) > PREFETCHED_HEADS_BYTES) {
                greedy_parse<true>(p, settings, r, state, out);
            } else {
                greedy_parse<false>(p, settings, r, state, out);
            }
        } else {
            lazy_parse(p, settings, r, state, out);
        }
        return;
    }
    collect_matches(p, settings, r);
    const LzState start = state;
    CostModel refined;
    const size_t first = out.size();
    for (uint32_t pass = 0; pass < std::max(1u, settings.passes); ++pass) {
        if (pass != 0) {
            LzHistogram h{};
            for (size_t k = first; k < out.size(); ++k)
                add_token(h, out[k]);
            cost_model_from_histogram(refined, h);
            r.costs = &refined;
            out.resize(first);
        }
        optimal_pass(p, settings, r, start, state, out);
    }
}

}  // namespace vorlune
