// The headless audio backend: an output that exists unless a test says there is no sound
// device, plays nothing, and records every call made to it.
#include "platform/common/backend.h"
#include "platform/headless/headless.h"
#include "platform/headless/headless_internal.h"

namespace vorlune::platform {

namespace {

struct HeadlessAudioState {
    std::vector<headless::AudioCall> calls;
    size_t playing_frames = 0;
    size_t playing_offset = 0;
};

HeadlessAudioState audio_state;

int open(uint32_t) {
    return detail::headless_refuses(detail::Operation::audio_device) ? 0 : 1;
}
void close() {
    audio_state.playing_frames = 0;
}
void start() {}
void stop() {}
void set_volume(int) {}
void play(const int16_t* samples, size_t frames, size_t first) {
    audio_state.playing_frames = samples != nullptr ? frames : 0;
    audio_state.playing_offset = samples != nullptr ? first : 0;
}
void record(const char* call, long long result, int error) {
    audio_state.calls.push_back({call, result, error});
}

}  // namespace

namespace detail {

const AudioBackend headless_audio = {
    .name = "headless",
    .open = open,
    .close = close,
    .start = start,
    .stop = stop,
    .set_volume = set_volume,
    .play = play,
    .record = record,
};

void reset_headless_audio() {
    audio_state = HeadlessAudioState{};
}

}  // namespace detail

namespace headless {

const std::vector<AudioCall>& audio_calls() {
    return audio_state.calls;
}
size_t audio_playing_frames() {
    return audio_state.playing_frames;
}
size_t audio_playing_offset() {
    return audio_state.playing_offset;
}

}  // namespace headless

}  // namespace vorlune::platform
