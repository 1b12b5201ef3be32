// The SDL2 audio backend: one output device fed by a callback from already decoded PCM. The
// callback runs on SDL's audio thread; everything it reads is changed only with the device
// locked.
#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/common/backend.h"

namespace vorlune::platform {

namespace {

struct SdlAudioState {
    SDL_AudioDeviceID device = 0;
    const int16_t* samples = nullptr;  // interleaved stereo
    size_t frames = 0;
    size_t position = 0;
    int volume = 100;
};

SdlAudioState output;

void fill(void*, Uint8* stream, int length) {
    auto* out = reinterpret_cast<int16_t*>(stream);
    size_t wanted = static_cast<size_t>(length) / (2 * sizeof(int16_t));
    size_t available = output.samples != nullptr ? output.frames - output.position : 0;
    size_t count = std::min(wanted, available);
    for (size_t i = 0; i < count * 2; ++i) {
        int value = output.samples[output.position * 2 + i] * output.volume / 100;
        out[i] = static_cast<int16_t>(value);
    }
    output.position += count;
    std::memset(out + count * 2, 0, (wanted - count) * 2 * sizeof(int16_t));
}

// Sound libraries print their probing failures on stderr; the caller reports a missing device
// in its own words, so opening the device runs with stderr closed.
template <typename Step>
auto with_stderr_closed(Step step) {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    auto result = step();
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    if (null_fd >= 0) ::close(null_fd);
    return result;
}

int open(uint32_t frequency) {
    if (with_stderr_closed([] { return SDL_InitSubSystem(SDL_INIT_AUDIO); }) != 0) return 0;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(frequency);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 2048;
    wanted.callback = fill;
    SDL_AudioSpec obtained{};
    // SDL converts to whatever the device takes, so the PCM is always 16-bit stereo.
    SDL_AudioDeviceID device =
        with_stderr_closed([&] { return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0); });
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    output = SdlAudioState{};
    output.device = device;
    SDL_PauseAudioDevice(device, 0);
    return 1;
}

void close() {
    if (output.device == 0) return;
    SDL_CloseAudioDevice(output.device);
    output = SdlAudioState{};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void start() {
    if (output.device != 0) SDL_PauseAudioDevice(output.device, 0);
}

void stop() {
    if (output.device != 0) SDL_PauseAudioDevice(output.device, 1);
}

void set_volume(int volume) {
    if (output.device == 0) return;
    SDL_LockAudioDevice(output.device);
    output.volume = volume;
    SDL_UnlockAudioDevice(output.device);
}

void play(const int16_t* samples, size_t frames, size_t first) {
    if (output.device == 0) return;
    SDL_LockAudioDevice(output.device);
    output.samples = samples;
    output.frames = samples != nullptr ? frames : 0;
    output.position = samples != nullptr ? std::min(first, frames) : 0;
    SDL_UnlockAudioDevice(output.device);
}

void record(const char*, long long, int) {}

}  // namespace

namespace detail {

const AudioBackend sdl_audio = {
    .name = "sdl",
    .open = open,
    .close = close,
    .start = start,
    .stop = stop,
    .set_volume = set_volume,
    .play = play,
    .record = record,
};

}  // namespace detail

}  // namespace vorlune::platform
