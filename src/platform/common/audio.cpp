// The audio calls: an output that must be opened first, MP3 streams decoded whole when they
// are made, and an error code for the last failure. The backend only plays PCM.
#include <algorithm>
#include <map>
#include <vector>

#include "platform/common/backend.h"
#include "platform/platform.h"

namespace vorlune::platform {

namespace {

struct Stream {
    std::vector<int16_t> samples;  // interleaved stereo
};

// `playing` names the stream whose samples the backend was last given, 0 for none. Handles count
// up from 1, which leaves 0 free to mean failure.
struct AudioState {
    bool initialised = false;
    uint32_t frequency = 0;
    int error = AUDIO_OK;
    AudioStream next_handle = 1;
    AudioStream playing = 0;
    std::map<AudioStream, Stream> streams;
};

AudioState audio;

// Common exit of the calls below: stores the error, success included, so audio_error_code
// describes the latest call, and reports the outcome to the backend. Before platform init there is
// no backend and only the error is kept.
long long finish(const char* call, long long result, int error) {
    audio.error = error;
    const detail::AudioBackend* backend = detail::active_audio();
    if (backend != nullptr) backend->record(call, result, error);
    return result;
}

}  // namespace

namespace detail {

void audio_shutdown() {
    const AudioBackend* backend = active_audio();
    if (backend != nullptr && audio.initialised) {
        // The backend may read the samples until its next play call, so it has to let go of them
        // before the state that owns them is replaced.
        backend->play(nullptr, 0, 0);
        backend->close();
    }
    audio = AudioState{};
}

}  // namespace detail

int audio_init(int device, uint32_t frequency, uint32_t /*flags*/, Window* /*owner*/) {
    const detail::AudioBackend* backend = detail::active_audio();
    if (backend == nullptr) return static_cast<int>(finish("init", 0, AUDIO_ERROR_NO_DEVICE));
    // A second init is refused before its arguments are looked at, and the open output keeps its
    // rate.
    if (audio.initialised) return static_cast<int>(finish("init", 0, AUDIO_ERROR_ALREADY));
    if (device < -1 || frequency == 0 || frequency > 192000) {
        return static_cast<int>(finish("init", 0, AUDIO_ERROR_ARGUMENT));
    }
    if (!backend->open(frequency))
        return static_cast<int>(finish("init", 0, AUDIO_ERROR_NO_DEVICE));
    audio.initialised = true;
    // Streams are decoded to this rate and play positions are computed from it, so it must stay
    // the rate the backend was opened with.
    audio.frequency = frequency;
    return static_cast<int>(finish("init", 1, AUDIO_OK));
}

int audio_start() {
    if (!audio.initialised)
        return static_cast<int>(finish("start", 0, AUDIO_ERROR_NOT_INITIALISED));
    detail::active_audio()->start();
    return static_cast<int>(finish("start", 1, AUDIO_OK));
}

AudioStream audio_stream_create_file(const char* path) {
    if (!audio.initialised) {
        return static_cast<AudioStream>(
            finish("stream_create_file", 0, AUDIO_ERROR_NOT_INITIALISED));
    }
    if (path == nullptr) {
        return static_cast<AudioStream>(finish("stream_create_file", 0, AUDIO_ERROR_FILE_OPEN));
    }
    Stream stream;
    int error = detail::decode_mp3_file(path, audio.frequency, &stream.samples);
    if (error != AUDIO_OK) return static_cast<AudioStream>(finish("stream_create_file", 0, error));
    // A handle is taken only after decoding succeeds, so a failed file uses up no number.
    AudioStream handle = audio.next_handle++;
    audio.streams.emplace(handle, std::move(stream));
    return static_cast<AudioStream>(finish("stream_create_file", handle, AUDIO_OK));
}

namespace {

int play_from(const char* call, AudioStream stream, uint32_t ms) {
    if (!audio.initialised) return static_cast<int>(finish(call, 0, AUDIO_ERROR_NOT_INITIALISED));
    auto found = audio.streams.find(stream);
    if (found == audio.streams.end()) return static_cast<int>(finish(call, 0, AUDIO_ERROR_HANDLE));
    const std::vector<int16_t>& samples = found->second.samples;
    const size_t frames = samples.size() / 2;
    // Milliseconds become frames in 64 bits, since at 44100 Hz the product passes 32 bits after
    // about 97 seconds. At that rate 1500 ms gives frame 66150; a stream of 50000 frames is
    // clamped to 50000, which meets the backend's rule that first <= frames.
    const size_t skip = std::min<uint64_t>(uint64_t{ms} * audio.frequency / 1000, frames);
    detail::active_audio()->play(samples.data(), frames, skip);
    audio.playing = stream;
    return static_cast<int>(finish(call, 1, AUDIO_OK));
}

}  // namespace

int audio_stream_play(AudioStream stream) {
    return play_from("stream_play", stream, 0);
}

int audio_stream_play_from(AudioStream stream, uint32_t ms) {
    return play_from("stream_play_from", stream, ms);
}

int audio_set_volume(int volume) {
    if (!audio.initialised) {
        return static_cast<int>(finish("set_volume", 0, AUDIO_ERROR_NOT_INITIALISED));
    }
    if (volume < 0 || volume > 100)
        return static_cast<int>(finish("set_volume", 0, AUDIO_ERROR_ARGUMENT));
    detail::active_audio()->set_volume(volume);
    return static_cast<int>(finish("set_volume", 1, AUDIO_OK));
}

// `playing` is left set, because stopping does not make the backend give up its sample pointer; a
// later audio_stream_free still has to detach it.
int audio_stop() {
    if (!audio.initialised) return static_cast<int>(finish("stop", 0, AUDIO_ERROR_NOT_INITIALISED));
    detail::active_audio()->stop();
    return static_cast<int>(finish("stop", 1, AUDIO_OK));
}

int audio_stream_free(AudioStream stream) {
    if (!audio.initialised) {
        return static_cast<int>(finish("stream_free", 0, AUDIO_ERROR_NOT_INITIALISED));
    }
    auto found = audio.streams.find(stream);
    if (found == audio.streams.end()) {
        return static_cast<int>(finish("stream_free", 0, AUDIO_ERROR_HANDLE));
    }
    // Only the stream the backend holds needs detaching, and that must come before the erase frees
    // its samples. Freeing another stream leaves the playback alone, as map entries do not move.
    if (audio.playing == stream) {
        detail::active_audio()->play(nullptr, 0, 0);
        audio.playing = 0;
    }
    audio.streams.erase(found);
    return static_cast<int>(finish("stream_free", 1, AUDIO_OK));
}

int audio_free() {
    if (!audio.initialised) return static_cast<int>(finish("free", 0, AUDIO_ERROR_NOT_INITIALISED));
    detail::active_audio()->play(nullptr, 0, 0);
    detail::active_audio()->close();
    const detail::AudioBackend* backend = detail::active_audio();
    // Drops every stream and restarts handles at 1, so a handle kept from before may name a
    // different stream after the next audio_init.
    audio = AudioState{};
    audio.error = AUDIO_OK;
    backend->record("free", 1, AUDIO_OK);
    return 1;
}

int audio_error_code() {
    return audio.error;
}

// Works without audio_init and reports only through its return value, leaving audio_error_code as
// it was. `samples` must not be null; it is emptied first, so an early refusal leaves no old data
// in it.
int decode_mp3_pcm(const char* path, uint32_t rate, std::vector<int16_t>* samples) {
    samples->clear();
    if (path == nullptr) return AUDIO_ERROR_FILE_OPEN;
    if (rate == 0 || rate > 192000) return AUDIO_ERROR_ARGUMENT;
    return detail::decode_mp3_file(path, rate, samples);
}

}  // namespace vorlune::platform
