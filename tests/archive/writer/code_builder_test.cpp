// The encoder's building blocks held against the reader's: canonical codes decode through the
// reader's own decode tables, length-limited codes stay complete and within 15 bits (and are
// as cheap as plain Huffman codes whenever those fit), bit output can be taken back, and the
// symbol loops' runs of writes give the bytes single writes give; table blocks of every shape
// of run read back through the reader's table reader and take the bits they are priced at, and
// a table block does not depend on the tables its thread priced before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/decode_table.h"
#include "archive/table_reader.h"
#include "archive/writer/bit_writer.h"
#include "archive/writer/huffman_code.h"
#include "archive/writer/table_coder.h"

namespace vorlune {
namespace {

// Total cost of a plain (unlimited) Huffman code, the reference.
uint64_t huffman_cost(const std::vector<uint32_t>& counts) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint32_t c : counts)
        if (c != 0) q.push(c);
    if (q.size() < 2) return q.empty() ? 0 : q.top();
    uint64_t cost = 0;
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

struct CountCase {
    const char* name;
    std::vector<uint32_t> counts;
};

std::vector<CountCase> count_cases() {
    std::vector<CountCase> cases;
    cases.push_back({"one symbol", std::vector<uint32_t>(MAX_ALPHABET, 0)});
    cases.back().counts[269] = 5;
    cases.push_back({"symbol 0 alone", std::vector<uint32_t>(19, 0)});
    cases.back().counts[0] = 1;
    cases.push_back({"two symbols", std::vector<uint32_t>(48, 0)});
    cases.back().counts[3] = 1;
    cases.back().counts[40] = 1000;
    cases.push_back({"uniform 257", std::vector<uint32_t>(257, 7)});
    // Fibonacci counts make the unlimited code 40 bits deep: the limit must act.
    std::vector<uint32_t> fib(MAX_ALPHABET, 0);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < 40; ++i) {
        fib[static_cast<size_t>(i * 7)] = a;
        const uint32_t c = a + b;
        a = b;
        b = c;
    }
    cases.push_back({"fibonacci", fib});
    std::mt19937 rng(5);
    std::vector<uint32_t> skewed(MAX_ALPHABET);
    for (uint32_t& c : skewed)
        c = rng() % 3 == 0 ? 0 : 1u << (rng() % 20);
    cases.push_back({"skewed", skewed});
    return cases;
}

TEST(WriterHuffmanCode, LengthsAreCompleteLimitedAndOptimalWhenTheyFit) {
    for (const CountCase& c : count_cases()) {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.counts.size());
        std::vector<uint8_t> lengths(n);
        build_code_lengths(c.counts.data(), n, 15, lengths.data());
        uint64_t kraft = 0;  // in units of 2^-15
        uint32_t longest = 0;
        for (uint32_t s = 0; s < n; ++s) {
            if (c.counts[s] != 0) {
                EXPECT_NE(lengths[s], 0) << "symbol " << s;
            }
            if (lengths[s] != 0) kraft += 1u << (15 - lengths[s]);
            longest = std::max<uint32_t>(longest, lengths[s]);
        }
        EXPECT_EQ(kraft, 1u << 15) << "a complete code";
        EXPECT_LE(longest, 15u);

        // Without a limit that binds, the code is a plain Huffman code; with one, it costs more.
        std::vector<uint8_t> free(n);
        build_code_lengths(c.counts.data(), n, 64, free.data());
        const uint32_t free_depth = *std::max_element(free.begin(), free.end());
        const uint64_t cost = coded_bits(c.counts.data(), lengths.data(), n);
        const size_t used =
            std::count_if(c.counts.begin(), c.counts.end(), [](uint32_t x) { return x != 0; });
        if (used > 1) {
            EXPECT_EQ(coded_bits(c.counts.data(), free.data(), n), huffman_cost(c.counts));
            if (free_depth <= 15) {
                EXPECT_EQ(cost, huffman_cost(c.counts));
            } else {
                EXPECT_GT(cost, huffman_cost(c.counts));
            }
        }
    }
}

TEST(WriterHuffmanCode, CanonicalCodesDecodeThroughTheReadersTables) {
    std::mt19937 rng(11);
    for (const CountCase& c : count_cases()) {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.counts.size());
        std::vector<uint8_t> lengths(n);
        build_code_lengths(c.counts.data(), n, 15, lengths.data());
        std::vector<uint16_t> codes(n);
        canonical_codes(lengths.data(), n, codes.data());
        DecodeTable table;
        make_decode_table(lengths.data(), table, n);
        const uint32_t first = first_canonical_symbol(lengths.data(), n);
        for (uint32_t s = 0; s < n; ++s) {
            if (lengths[s] == 0) continue;
            // The code left-aligned in a 16-bit peek, whatever bits follow it.
            const uint32_t tail = rng() & ((1u << (16 - lengths[s])) - 1);
            const uint32_t peek = (uint32_t(codes[s]) << (16 - lengths[s])) | tail;
            uint32_t length = 0;
            EXPECT_EQ(decode_symbol_by_search(table, peek, &length), s);
            EXPECT_EQ(length, lengths[s]);
            EXPECT_EQ(lookup_symbol(table, peek, &length), s);
            if (s == first) {
                EXPECT_EQ(codes[s], 0) << "the first canonical code is all zeros";
            }
        }
    }
}

// Lengths laid out for a table block: runs of zeros and of one length of every reach the run
// codes have (3, 6, 7, 10, 11, 138 and past them), at the table's ends and within it.
struct TableCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint32_t>> runs;  // (length, positions), the rest 0
};

std::vector<TableCase> table_cases() {
    return {
        {"one zero run past 138, then every length", {{0, 150}, {1, 1}, {2, 1}, {15, 1}, {7, 2}}},
        {"zero runs of 1 to 12 between single lengths",
         {{5, 1},
          {0, 1},
          {5, 1},
          {0, 2},
          {6, 1},
          {0, 3},
          {6, 1},
          {0, 10},
          {7, 1},
          {0, 11},
          {7, 1},
          {0, 12},
          {8, 1}}},
        {"zero runs of exactly 138 and 139", {{4, 2}, {0, 138}, {4, 1}, {0, 139}, {4, 1}}},
        {"repeats of 3 to 8 and 20 of one length",
         {{0, 1}, {9, 3}, {8, 4}, {9, 6}, {8, 7}, {9, 8}, {3, 20}}},
        {"starts with a length, ends with one", {{1, 4}, {0, 100}, {2, 3}}},
        {"every length set", {{6, 374}}},
        {"a literal table: every third byte", {}},
    };
}

TableSpec make_table(const TableCase& c) {
    TableSpec spec;
    spec.count = LZ_TABLE_LENGTHS;
    uint32_t at = 0;
    for (const auto& [length, n] : c.runs)
        for (uint32_t k = 0; k < n && at < spec.count; ++k)
            spec.lengths[at++] = length;
    if (c.runs.empty())
        for (uint32_t i = 0; i < 256; i += 3)
            spec.lengths[i] = static_cast<uint8_t>(7 + i % 5);
    return spec;
}

struct MemorySource {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

size_t read_memory(void* context, uint8_t* destination, size_t count) {
    MemorySource& m = *static_cast<MemorySource*>(context);
    const size_t n = std::min(count, m.bytes->size() - m.at);
    std::memcpy(destination, m.bytes->data() + m.at, n);
    m.at += n;
    return n;
}

TEST(WriterTableBlock, EveryRunShapeReadsBackAsWrittenAndTakesTheBitsPriced) {
    const std::vector<TableCase> cases = table_cases();
    // Each case absolute (a stream's first table), then as the next block after every case,
    // where changes may be cheaper.
    for (size_t before = 0; before <= cases.size(); ++before) {
        for (const TableCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (before < cases.size()
                                                    ? std::string(" after ") + cases[before].name
                                                    : std::string(" first")));
            TableHistory history;
            reset_table_history(history);
            BitWriter w;
            if (before < cases.size()) write_table_block(w, make_table(cases[before]), history);
            const uint64_t start = bit_count(w);
            const TableSpec spec = make_table(c);
            const uint64_t priced = table_block_bits(spec, history);
            write_table_block(w, spec, history);
            EXPECT_EQ(bit_count(w) - start, priced);
            finish_bits(w);

            auto in = std::make_unique<BitInput>();
            auto tables = std::make_unique<Rar20Tables>();
            MemorySource source{&w.bytes, 0};
            start_bit_input(*in, PackedSource{read_memory, &source});
            reset_tables(*tables);
            if (before < cases.size()) {
                ASSERT_TRUE(read_table_block(*in, *tables));
            }
            ASSERT_TRUE(read_table_block(*in, *tables));
            EXPECT_EQ(bits_consumed(*in), start + priced);
            EXPECT_EQ(0, std::memcmp(tables->old_lengths, spec.lengths, spec.count));
        }
    }
}

// A reader decodes one symbol past a member's end from the zero padding: the table symbol
// must never have the all-zero code, however its counts and its neighbours' fall.
TEST(WriterTableBlock, TheTableSymbolNeverTakesTheZeroCode) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> counts;  // (symbol, count)
    };
    const Case cases[] = {
        {"table symbol alone", {{SYMBOL_TABLE_BLOCK, 50}}},
        {"as frequent as the long match after it", {{SYMBOL_TABLE_BLOCK, 100}, {270, 100}}},
        {"the most frequent of all", {{SYMBOL_TABLE_BLOCK, 1000}, {'a', 10}, {297, 10}}},
        {"tied with a byte below it", {{'e', 40}, {SYMBOL_TABLE_BLOCK, 40}, {280, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LzHistogram lz{};
        AudioHistogram sound{};
        sound.channels = 2;
        for (const auto& [symbol, n] : c.counts) {
            lz.main[symbol] = n;
            // The same shape in audio mode, its table symbol 256 in place of 269.
            const uint32_t s = symbol == SYMBOL_TABLE_BLOCK ? AUDIO_SYMBOL_TABLE_BLOCK
                                                            : symbol % AUDIO_SYMBOL_TABLE_BLOCK;
            sound.counts[1][s] = n;
        }
        TableSpec spec;
        lz_table_from_histogram(lz, spec);
        ASSERT_NE(spec.lengths[SYMBOL_TABLE_BLOCK], 0);
        EXPECT_NE(first_canonical_symbol(spec.lengths, MAIN_ALPHABET), SYMBOL_TABLE_BLOCK);
        audio_table_from_histogram(sound, spec);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const uint8_t* lengths = spec.lengths + AUDIO_ALPHABET * ch;
            ASSERT_NE(lengths[AUDIO_SYMBOL_TABLE_BLOCK], 0) << "channel " << ch;
            EXPECT_NE(first_canonical_symbol(lengths, AUDIO_ALPHABET), AUDIO_SYMBOL_TABLE_BLOCK)
                << "channel " << ch;
        }
    }
}

TEST(WriterBitOutput, WritesMostSignificantBitFirstAndTakesWritesBack) {
    BitWriter w;
    put_bits(w, 0b101, 3);
    put_bits(w, 0x1FF, 9);
    put_bits(w, 0, 0);
    put_bits(w, 0xABCDE, 20);
    EXPECT_EQ(bit_count(w), 32u);
    ASSERT_EQ(w.bytes.size(), 4u);
    EXPECT_EQ(w.bytes[0], 0b10111111);
    EXPECT_EQ(w.bytes[1], 0b11111010);
    EXPECT_EQ(w.bytes[2], 0xBC);
    EXPECT_EQ(w.bytes[3], 0xDE);

    // Writing, taking back and writing again equals writing only what stays.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        BitWriter a;
        BitWriter b;
        const uint32_t keep_fields = rng() % 20;
        for (uint32_t i = 0; i < keep_fields; ++i) {
            const uint32_t n = rng() % 33;
            const uint32_t v = rng();
            put_bits(a, v, n);
            put_bits(b, v, n);
        }
        const uint64_t mark = bit_count(a);
        for (uint32_t i = 0; i < rng() % 10; ++i)
            put_bits(a, rng(), rng() % 33);
        truncate_bits(a, mark);
        EXPECT_EQ(bit_count(a), mark);
        const uint32_t v = rng();
        put_bits(a, v, 13);
        put_bits(b, v, 13);
        finish_bits(a);
        finish_bits(b);
        ASSERT_EQ(a.bytes, b.bytes) << "round " << round;
    }
}

TEST(WriterBitOutput, RunsOfWritesEqualSingleWrites) {
    // Runs opened after any number of pending bits, with writes of 1 to 56 bits, filling the
    // room made to the last byte; between runs, single writes again.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        BitWriter a;
        BitWriter b;
        for (int part = 0; part < 4; ++part) {
            for (uint32_t i = rng() % 5; i-- > 0;) {
                const uint32_t n = static_cast<uint32_t>(rng() % 33);
                const uint32_t v = static_cast<uint32_t>(rng());
                put_bits(a, v, n);
                put_bits(b, v, n);
            }
            std::vector<std::pair<uint64_t, uint32_t>> writes(rng() % 40);
            uint64_t total = 0;
            for (auto& [v, n] : writes) {
                n = 1 + static_cast<uint32_t>(rng() % 56);
                v = rng() >> (64 - n);
                total += n;
            }
            // Every other run gets room for half its bits and more once it runs out.
            const bool short_of_room = round % 2 == 1;
            BitRun run = open_bit_run(a, short_of_room ? total / 2 : total);
            uint64_t left = total;
            for (const auto& [v, n] : writes) {
                if (short_of_room && !run_has_room(run)) run = regrow_bit_run(run, left);
                left -= n;
                run_put(run, v, n);
                put_bits(b, static_cast<uint32_t>(v >> 32), n > 32 ? n - 32 : 0);
                put_bits(b, static_cast<uint32_t>(v), std::min(n, 32u));
            }
            close_bit_run(run);
            EXPECT_EQ(bit_count(a), bit_count(b));
        }
        finish_bits(a);
        finish_bits(b);
        ASSERT_EQ(a.bytes, b.bytes) << "round " << round;
    }
}

// An absolute table block, written as the first of a stream.
std::vector<uint8_t> absolute_block(const TableSpec& spec) {
    BitWriter w;
    TableHistory history;
    reset_table_history(history);
    write_table_block(w, spec, history);
    finish_bits(w);
    return w.bytes;
}

TableSpec table_with_zero_run(bool audio, uint32_t zeros_from, uint32_t zeros) {
    TableSpec spec;
    spec.audio = audio;
    spec.channels = audio ? MAX_AUDIO_CHANNELS : 1;
    spec.count = audio ? AUDIO_ALPHABET * MAX_AUDIO_CHANNELS : LZ_TABLE_LENGTHS;
    for (uint32_t i = 0; i < spec.count; ++i)
        spec.lengths[i] = static_cast<uint8_t>(4 + (i * 7 + i / 5) % 9);
    // Zero runs of 1 to 13 between the lengths, so that every way of coding short runs counts.
    for (uint32_t at = 7, run = 1; at + run < spec.count; at += run + 9, run = run % 13 + 1)
        for (uint32_t i = at; i < at + run; ++i)
            spec.lengths[i] = 0;
    for (uint32_t i = zeros_from; i < zeros_from + zeros; ++i)
        spec.lengths[i] = 0;
    return spec;
}

TEST(WriterTableBlocks, DoNotDependOnTheTablesPricedBefore) {
    // Every table's first planning round prices zero runs under the same costs: a short run,
    // then longer ones (past one code 18; in an audio table, past the LZ table's length) and a
    // short one again take the memo of those pricings through every way a lookup goes.
    const TableSpec tables[] = {
        table_with_zero_run(false, 100, 5),  table_with_zero_run(false, 60, 150),
        table_with_zero_run(false, 200, 12), table_with_zero_run(true, 300, 600),
        table_with_zero_run(false, 30, 300), table_with_zero_run(false, 100, 5),
    };
    for (size_t t = 0; t < std::size(tables); ++t) {
        SCOPED_TRACE(t);
        const std::vector<uint8_t> here = absolute_block(tables[t]);
        std::vector<uint8_t> fresh;  // from a thread that has priced nothing yet
        std::thread([&] { fresh = absolute_block(tables[t]); }).join();
        EXPECT_EQ(here, fresh);
    }
}

}  // namespace
}  // namespace vorlune
