// Reads a movie back with libavformat and libavcodec for tests: what streams it has, and what
// decoding every packet gives (pictures counted and optionally handed over, sound counted and
// optionally kept).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlune::testing {

struct Mp4Probe {
    std::string container;  // libavformat's name for it, "mov,mp4,m4a,3gp,3g2,mj2" for MP4
    int video_streams = 0;
    int audio_streams = 0;
    int other_streams = 0;

    // The first video stream.
    std::string video_codec;   // "h264"
    std::string pixel_format;  // "yuv420p"
    int width = 0;
    int height = 0;
    int64_t frames = 0;  // decoded pictures
    // The pictures' span, from the first one's start to the end of the last one, as a fraction
    // of a second: duration_ticks * tick_num / tick_den.
    int64_t duration_ticks = 0;
    int tick_num = 0;
    int tick_den = 1;

    // The first audio stream.
    std::string audio_codec;  // "aac"
    int sample_rate = 0;
    int channels = 0;
    int64_t sound_duration = 0;  // the stream's length as the file states it, in samples
    int64_t samples = 0;         // decoded, per channel (AAC's last frame comes out whole)
    std::vector<float> sound;    // decoded, interleaved, when asked for
};

// Called with each decoded picture as RGBA, top row first, in presentation order.
using PictureVisitor = std::function<void(int64_t index, const std::vector<uint8_t>& rgba)>;

// True with `probe` filled, or false with `error` saying why.
bool probe_mp4(const std::string& path, Mp4Probe* probe, std::string* error,
               const PictureVisitor& visit = {}, bool keep_sound = false);

}  // namespace vorlune::testing
