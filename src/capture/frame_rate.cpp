#include "capture/frame_rate.h"

#include <numeric>

namespace vorlune::capture {

namespace {

constexpr uint64_t MAX_TERM = 1000000;

// floor(x * m / d) without forming x * m: exact whenever (d - 1) * m and the result fit in
// 64 bits, which the domain of the header guarantees for every caller here.
struct Quotient {
    uint64_t value;
    bool exact;  // no remainder
};
Quotient mul_div(uint64_t x, uint64_t m, uint64_t d) {
    const uint64_t low = (x % d) * m;
    return Quotient{(x / d) * m + low / d, low % d == 0};
}

// Reads a run of decimal digits at `p` worth at most `limit`; advances `p`. 0 when there are
// no digits or the value exceeds the limit.
int read_digits(const char*& p, uint64_t limit, uint64_t* value, int* digits) {
    *value = 0;
    *digits = 0;
    while (*p >= '0' && *p <= '9') {
        *value = *value * 10 + static_cast<uint64_t>(*p - '0');
        ++*digits;
        ++p;
        if (*value > limit) return 0;
    }
    return *digits > 0;
}

int fail(std::string* error, const std::string& text) {
    *error = text;
    return 0;
}

}  // namespace

int parse_frame_rate(const char* text, FrameRate* rate, std::string* error) {
    const std::string quoted = std::string("frame rate \"") + text + "\"";
    const char* p = text;
    uint64_t num = 0;
    uint64_t den = 1;
    int digits = 0;
    if (!read_digits(p, MAX_TERM, &num, &digits)) {
        return fail(error, quoted + ": give N or N/D with whole numbers up to 1000000");
    }
    if (*p == '.' || *p == ',') {
        return fail(error, quoted +
                               ": decimal rates do not say which fraction is meant; give N/D, "
                               "e.g. 30000/1001 for NTSC's 29.97");
    }
    if (*p == '/') {
        ++p;
        if (!read_digits(p, MAX_TERM, &den, &digits)) {
            return fail(error, quoted + ": give N or N/D with whole numbers up to 1000000");
        }
    }
    if (*p != '\0') return fail(error, quoted + ": give N or N/D, digits only");
    const uint64_t common = num > 0 ? std::gcd(num, den) : 1;
    const FrameRate parsed{static_cast<uint32_t>(num / common),
                           static_cast<uint32_t>(den / common)};
    if (!valid_frame_rate(parsed)) {
        return fail(error, quoted + ": must be from 1 to 1000 frames per second");
    }
    *rate = parsed;
    return 1;
}

int valid_frame_rate(FrameRate rate) {
    return rate.num >= 1 && rate.den >= 1 && rate.num <= MAX_TERM && rate.den <= MAX_TERM &&
           rate.num >= rate.den && rate.num <= uint64_t{1000} * rate.den;
}

std::string format_frame_rate(FrameRate rate) {
    std::string text = std::to_string(rate.num);
    if (rate.den != 1) {
        // Appended in two steps: GCC 12 at -O3 sees a false overlap in "/" + std::string.
        text += '/';
        text += std::to_string(rate.den);
    }
    return text;
}

int parse_seconds(const char* text, uint32_t* ms, std::string* error) {
    const std::string why = std::string("time \"") + text +
                            "\": give seconds such as 62.5, with at most three decimals, up to "
                            "4294967.295";
    const char* p = text;
    uint64_t whole = 0;
    uint64_t fraction = 0;
    int digits = 0;
    if (!read_digits(p, UINT32_MAX / 1000, &whole, &digits)) return fail(error, why);
    if (*p == '.') {
        ++p;
        if (!read_digits(p, 999, &fraction, &digits) || digits > 3) return fail(error, why);
        for (; digits < 3; ++digits)
            fraction *= 10;
    }
    if (*p != '\0') return fail(error, why);
    const uint64_t total = whole * 1000 + fraction;
    if (total > UINT32_MAX) return fail(error, why);
    *ms = static_cast<uint32_t>(total);
    return 1;
}

uint64_t frame_time_ms(FrameRate rate, uint32_t n) {
    return mul_div(n, uint64_t{1000} * rate.den, rate.num).value;
}

// The frames whose exact time is before `ms` (up to 2^32): ceil(ms * num / (1000 * den)).
uint64_t frames_before(FrameRate rate, uint64_t ms) {
    const Quotient q = mul_div(ms, rate.num, uint64_t{1000} * rate.den);
    return q.value + (q.exact ? 0 : 1);
}

uint64_t first_frame_at_or_after(FrameRate rate, uint32_t ms) {
    return frames_before(rate, ms);
}

uint64_t frame_shown_at(FrameRate rate, uint32_t ms) {
    return frames_before(rate, uint64_t{ms} + 1) - 1;  // frame 0 is at 0, so never below 0
}

uint64_t frames_between(FrameRate rate, uint32_t from_ms, uint32_t to_ms) {
    if (to_ms <= from_ms) return 0;
    return frames_before(rate, to_ms) - frames_before(rate, from_ms);
}

uint64_t frame_sample_position(FrameRate rate, uint32_t n, uint32_t sample_rate) {
    return mul_div(n, uint64_t{sample_rate} * rate.den, rate.num).value;
}

}  // namespace vorlune::capture
