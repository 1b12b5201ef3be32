// Frame rates as exact fractions, and the rule that puts captured frames on the virtual clock.
//
// Frame n of a capture at RATE = num / den is presented at exactly n * 1000 * den / num ms of
// presentation time. The scenes read a whole-millisecond clock, so frame n gets
//
//     frame_time_ms(rate, n) = floor(n * 1000 * den / num)
//
// the value a millisecond clock that truncates would show at that exact moment. Every time is
// computed from n alone, never accumulated, so there is no drift however long the run, and all
// of it stays exact in 64-bit integers over the whole domain below.
//
// Domain: num and den from 1 to 1,000,000 with a rate from 1 to 1000 fps; frame numbers and
// milliseconds from 0 to 2^32 - 1. Presentation times (--from, --to, a still's moment) are
// whole milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace vorlune::capture {

struct FrameRate {
    uint32_t num;  // frames ...
    uint32_t den;  // ... per this many seconds; kept in lowest terms
};

constexpr FrameRate DEFAULT_FRAME_RATE{60, 1};

// Reads "N" or "N/D" (decimal digits only, no sign, space or exponent), e.g. "60", "50",
// "60000/1001". Decimal rates such as "29.97" are refused: they do not say which fraction is
// meant; the message names the N/D form to use instead. 1 with `rate` in lowest terms, or 0
// with `error` set.
int parse_frame_rate(const char* text, FrameRate* rate, std::string* error);

// 1 when the rate lies in the domain above, 0 otherwise.
int valid_frame_rate(FrameRate rate);

// "60", "60000/1001": the form parse_frame_rate reads.
std::string format_frame_rate(FrameRate rate);

// Reads a presentation time in seconds, "62.5" or "138", with at most three decimals (the clock
// has millisecond steps), at most 4294967.295 s. 1 with `ms` set, or 0 with `error` set.
int parse_seconds(const char* text, uint32_t* ms, std::string* error);

// The virtual clock's value for frame n: floor(n * 1000 * den / num).
uint64_t frame_time_ms(FrameRate rate, uint32_t n);

// The first frame whose time is at or after `ms`: ceil(ms * num / (1000 * den)). Frame n has
// frame_time_ms >= ms exactly when its exact time does, since ms is whole.
uint64_t first_frame_at_or_after(FrameRate rate, uint32_t ms);

// The frame on screen when the virtual clock reads `ms`: the last one whose frame_time_ms is at
// or before it, first_frame_at_or_after(ms + 1) - 1. A still taken at a frame's own time is
// thus that frame, drawn from the same clock value.
uint64_t frame_shown_at(FrameRate rate, uint32_t ms);

// How many frames a capture of [from_ms, to_ms) holds; 0 when to_ms <= from_ms.
uint64_t frames_between(FrameRate rate, uint32_t from_ms, uint32_t to_ms);

// Where frame n starts in an audio track of `sample_rate` samples per second (1 to 192000):
// floor(n * sample_rate * den / num). A movie of n frames carries exactly this many samples.
uint64_t frame_sample_position(FrameRate rate, uint32_t n, uint32_t sample_rate);

}  // namespace vorlune::capture
