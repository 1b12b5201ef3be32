// The decoder's match copies inside its window: window[pos, pos + length) from `distance`
// bytes back, byte for byte in effect, so a distance shorter than the length repeats the bytes
// just written. They serve matches that neither wrap the window nor reach before the first
// byte written since the window was reset (0 < distance <= pos, pos + length within the
// window); every other match is copy_match_wrapping's, byte by byte with its positions masked
// where one move cannot do.
//
// Three kernels, by what the window around the destination allows (CopyMode): copy_match_inside
// writes exactly `length` bytes and holds everywhere; copy_match_spilling may write up to
// COPY_SPILL - 1 bytes past them while the window has never been filled (those bytes are not
// yet part of it); copy_match_roomy reads 16 bytes at the destination to blend short matches
// once the whole window has been written. The decoder keeps room for the spill and the blend
// at the window's end.
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/rar20_tables.h"

namespace vorlune {

inline constexpr uint32_t COPY_SPILL = 16;

// Writes exactly `length` bytes: the bytes after them may still be read at distances close to
// the window size.
inline void copy_match_inside(uint8_t* d, const uint8_t* s, uint32_t length, uint32_t distance) {
    if (distance >= 8) {
        if (length >= 8) {
            uint32_t i = 0;
            if (distance >= 16) {
                for (; i + 16 <= length; i += 16)
                    std::memcpy(d + i, s + i, 16);
            }
            for (; i + 8 <= length; i += 8)
                std::memcpy(d + i, s + i, 8);
            // The last run overlaps bytes already written, with the same values.
            if (i < length) std::memcpy(d + length - 8, s + length - 8, 8);
        } else if (length >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, s, 4);
            std::memcpy(&tail, s + length - 4, 4);
            std::memcpy(d, &head, 4);
            std::memcpy(d + length - 4, &tail, 4);
        } else {
            for (uint32_t i = 0; i < length; ++i)
                d[i] = s[i];
        }
    } else if (distance == 1) {
        std::memset(d, s[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            d[i] = s[i];
    }
}

// The first `length` of 16 bytes set, for length 0 to 16: BLEND_MASKS + 16 - length.
inline constexpr uint8_t BLEND_MASKS[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// copy_match_inside with at least 16 bytes of window from the destination on, all of them
// written since the reset. A match of at most 16 bytes from at least 16 back then takes one
// 16-byte load of the source and one of the destination, blended so that the destination's
// bytes past `length` keep their values, and one 16-byte store: the one test on the length
// goes the same way for nearly every match of a binary, where tests at 8 bytes would not.
// Longer ones go in 16-byte runs, the last ending at the match's end (it rewrites bytes just
// written with their own values).
inline void copy_match_roomy(uint8_t* d, const uint8_t* s, uint32_t length, uint32_t distance) {
    if (distance >= 16) {
        if (length <= 16) {
            uint64_t from[2], old[2], mask[2];
            std::memcpy(from, s, 16);
            std::memcpy(old, d, 16);
            std::memcpy(mask, BLEND_MASKS + 16 - length, 16);
            for (int k = 0; k < 2; ++k)
                from[k] = (from[k] & mask[k]) | (old[k] & ~mask[k]);
            std::memcpy(d, from, 16);
            return;
        }
        uint32_t i = 0;
        do {
            std::memcpy(d + i, s + i, 16);
            i += 16;
        } while (i + 16 < length);
        std::memcpy(d + length - 16, s + length - 16, 16);
        return;
    }
    copy_match_inside(d, s, length, distance);
}

// copy_match_inside for a window that has not yet been filled once since the reset: the bytes
// after the destination have never been written, and none is read before it is (a source
// before the first byte written reads as zero instead), so the copy may run on past `length`
// by up to COPY_SPILL - 1 bytes, which saves the tests on the length.

inline void copy_match_spilling(uint8_t* d, const uint8_t* s, uint32_t length, uint32_t distance) {
    if (distance >= COPY_SPILL) {
        uint32_t i = 0;
        do {
            std::memcpy(d + i, s + i, COPY_SPILL);
            i += COPY_SPILL;
        } while (i < length);
    } else if (distance >= 8) {
        uint32_t i = 0;
        do {
            std::memcpy(d + i, s + i, 8);
            i += 8;
        } while (i < length);
    } else {
        copy_match_inside(d, s, length, distance);
    }
}

enum class CopyMode {
    SPILL,  // the window has not been filled once: copy_match_spilling
    BLEND,  // every byte of the window has been written: copy_match_roomy
    EXACT,  // in between: copy_match_inside
};

inline void copy_match_as(CopyMode mode, uint8_t* d, const uint8_t* s, uint32_t length,
                          uint32_t distance) {
    if (mode == CopyMode::SPILL) {
        copy_match_spilling(d, s, length, distance);
    } else if (mode == CopyMode::BLEND) {
        copy_match_roomy(d, s, length, distance);
    } else {
        copy_match_inside(d, s, length, distance);
    }
}

// Any other match: the window wraps under it, or its source reaches before the first byte
// written since the reset (`filled` false until every byte of the window has been written
// once). Until then such a source reads as zero, so the window is never cleared. Returns the
// window position after the match.
[[gnu::noinline]] inline uint32_t copy_match_wrapping(uint8_t* window, bool filled, uint32_t pos,
                                                      uint32_t length, uint32_t distance) {
    if (filled) {
        // Most of these read across the window's start, from its end, in one piece. When
        // neither range runs past the end, a source ahead of the destination (or wholly behind
        // it) is never written before it is read: one move does.
        const uint32_t from = (pos - distance) & WINDOW_MASK;
        if (from + length <= WINDOW_SIZE && pos + length <= WINDOW_SIZE &&
            (from >= pos || from + length <= pos)) {
            std::memmove(window + pos, window + from, length);
            return (pos + length) & WINDOW_MASK;
        }
        for (uint32_t i = 0; i < length; ++i) {
            window[pos] = window[(pos - distance) & WINDOW_MASK];
            pos = (pos + 1) & WINDOW_MASK;
        }
        return pos;
    }
    // Not yet wrapped: what was written is window[0, pos).
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t q = (pos - distance) & WINDOW_MASK;
        window[pos] = q < pos ? window[q] : 0;
        pos = (pos + 1) & WINDOW_MASK;
        if (pos == 0) {
            for (++i; i < length; ++i) {
                window[pos] = window[(pos - distance) & WINDOW_MASK];
                ++pos;
            }
        }
    }
    return pos;
}

}  // namespace vorlune
