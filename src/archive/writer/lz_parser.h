// The LZ parser of the RAR 2.0 encoder: turns a range of the history into tokens, choosing for
// every match the cheapest code the format offers there (the repeat symbol 256, one of the four
// ring distances 257-260, a short distance 261-268 or a long match 270-297) under a cost model
// of bits per symbol. Three kinds of parse: greedy (level 1: the newest ring distance and short
// 4-byte chains, one position of look-ahead for short matches, no matches under 4 bytes), lazy
// (one position of look-ahead, levels 2 and 3) and optimal (a shortest path over every length
// the match finder reaches, carrying the match history along each path; levels 4 and 5 over the
// finder's binary trees, ParseSettings::passes runs, each after the one before's statistics).
// The stream encoder calls parse_range once per segment of a member, with the match history
// as the decoder will have it there; the range never runs past the member's end, so no match
// does. State: a Parser per encoder (its match finder and scratch arrays).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/writer/lz_tokens.h"
#include "archive/writer/match_finder.h"

namespace vorlune {

// Costs are in sixteenths of a bit.
inline constexpr uint32_t COST_SCALE = 16;

struct CostModel {
    uint32_t main[MAIN_ALPHABET];
    uint32_t distance[DISTANCE_ALPHABET];
    uint32_t repeat[REPEAT_ALPHABET];
    // Derived: a long match's length code with its extra bits, by length value 0-255; a ring
    // match's repeat-table code with its extra bits, likewise; a short match by distance - 1.
    uint32_t long_length[256];
    uint32_t ring_length[256];
    uint32_t short_match[256];
};

// Costs as the code lengths of these counts would make them (unseen symbols cost a little more
// than the rarest seen one).
void cost_model_from_histogram(CostModel& model, const LzHistogram& histogram);

// A first guess before any statistics: literals by their frequency in `bytes`, matches by
// typical values.
void default_cost_model(CostModel& model, const uint8_t* bytes, uint32_t count);

inline uint32_t distance_cost(const CostModel& m, uint32_t distance) {
    const uint32_t slot = distance_slot(distance - 1);
    return m.distance[slot] + DIST_BITS[slot] * COST_SCALE;
}

enum class ParseKind { GREEDY, LAZY, OPTIMAL };

struct ParseSettings {
    ParseKind kind;
    uint32_t max_chain;    // match candidates looked at per position (optimal: tree depth)
    uint32_t nice_length;  // a match this long is taken without looking further
    uint32_t lazy_length;  // lazy parse: a match this long is taken without looking one ahead
    uint32_t passes;       // optimal parse: runs, each with the statistics of the one before
    // Greedy parse: candidates for the look one position ahead (0: max_chain).
    uint32_t lookahead_chain = 0;
    // Optimal parse: runs at least where the costs are only a guess and the segment is the
    // whole stream (a member of one segment), where the second run's statistics still move
    // the third's choices. A first segment whose statistics the next one starts from keeps
    // two: a third there only reshuffles the segments after it (libstdc++ 0.6 % larger).
    uint32_t guessed_passes = 2;
};

// One step of an optimal path: how the node was reached and the history after it.
struct PathNode {
    uint32_t cost;
    uint32_t from;
    uint32_t distance;
    uint16_t length;
    uint8_t kind;
    LzState state;
};

struct Parser {
    MatchFinder finder;
    // Greedy and lazy parses: prefix sums over a window of the range, written before they are
    // read, so never cleared (a one-member process would pay a page fault for each page).
    std::unique_ptr<uint32_t[]> literal_sums;
    std::vector<uint32_t> match_offsets;  // optimal parse: where each position's matches start
    std::vector<Match> matches;
    std::vector<PathNode> nodes;
    std::vector<uint32_t> path;
};

// Parses data[begin, end) (the history before `begin` is matched against; it must lie in
// `data`, whose first `data_size` bytes are valid). `state` goes in as the decoder's match
// history at `begin` and comes out as it is at `end`. Tokens are appended to `out`.
void parse_range(Parser& parser, const ParseSettings& settings, const uint8_t* data,
                 uint32_t data_size, uint32_t begin, uint32_t end, LzState& state,
                 const CostModel& costs, std::vector<Token>& out);

}  // namespace vorlune
