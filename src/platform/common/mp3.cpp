// Whole-file MP3 decoding with libmpg123, to interleaved 16-bit stereo at the output's rate.
// Decoding everything at stream creation costs about a millisecond of CPU per second of music
// and keeps the audio thread free of file I/O.
#include <mpg123.h>

#include <cstdio>
#include <mutex>

#include "platform/common/backend.h"

namespace vorlune::platform::detail {

namespace {

// Caps what one file may expand to: an hour of 48 kHz stereo, far beyond any real track.
constexpr size_t MAX_SAMPLES = size_t{48000} * 2 * 3600;

bool library_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = mpg123_init() == MPG123_OK; });
    return ready;
}

}  // namespace

int decode_mp3_file(const char* path, uint32_t rate, std::vector<int16_t>* samples) {
    samples->clear();
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return AUDIO_ERROR_FILE_OPEN;
    std::fclose(probe);
    if (!library_ready()) return AUDIO_ERROR_DECODER;

    int status = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &status);
    if (decoder == nullptr) return AUDIO_ERROR_DECODER;
    // Gapless needs ADD_FLAGS: FLAGS would replace the library's defaults.
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_STEREO, 0);
    mpg123_format_none(decoder);
    if (mpg123_format(decoder, static_cast<long>(rate), MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
        MPG123_OK) {
        mpg123_delete(decoder);
        return AUDIO_ERROR_DECODER;
    }
    if (mpg123_open(decoder, path) != MPG123_OK) {
        // The file opened above, so what the decoder refuses is its content.
        mpg123_delete(decoder);
        return AUDIO_ERROR_FILE_FORMAT;
    }

    int error = AUDIO_OK;
    unsigned char chunk[16384];
    for (;;) {
        size_t done = 0;
        status = mpg123_read(decoder, chunk, sizeof chunk, &done);
        size_t count = done / sizeof(int16_t);
        if (samples->size() + count > MAX_SAMPLES) {
            error = AUDIO_ERROR_MEMORY;
            break;
        }
        const auto* values = reinterpret_cast<const int16_t*>(chunk);
        samples->insert(samples->end(), values, values + count);
        if (status == MPG123_DONE) break;
        if (status == MPG123_NEW_FORMAT || status == MPG123_OK) continue;
        // Damage after good audio ends the track there; damage before any audio is a bad file.
        if (samples->empty()) error = AUDIO_ERROR_FILE_FORMAT;
        break;
    }
    mpg123_close(decoder);
    mpg123_delete(decoder);
    if (error == AUDIO_OK && samples->empty()) error = AUDIO_ERROR_FILE_FORMAT;
    if (error != AUDIO_OK) samples->clear();
    if (samples->size() % 2 != 0) samples->pop_back();
    return error;
}

}  // namespace vorlune::platform::detail
