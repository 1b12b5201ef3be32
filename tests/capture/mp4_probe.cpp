/*
 * Turns a movie file into counts and properties that tests can compare. probe_mp4() opens the
 * container, notes its streams, opens a decoder for the first video and the first audio stream,
 * and feeds them packets in file order. After each packet take_frames() empties the decoder,
 * adding pictures and samples to the probe and widening the span that gives the duration at the
 * end. One Reading owns the libav objects and releases them on every return. After the last packet
 * both decoders have to be flushed, or the pictures and sound they still hold would be missing
 * from the counts.
 */
#include "capture/mp4_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <limits>

namespace vorlune::testing {

namespace {

// Every libav object of one probe, released together.
struct Reading {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // The libav free functions accept null objects, so an early return with only some members set
    // is fine.
    ~Reading() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
    }
};

// Returns null when no decoder is found or it cannot be opened: avcodec_free_context() sets
// `context` to null, so the last return covers a failed open too. The caller owns the result.
AVCodecContext* open_decoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) return nullptr;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
    }
    return context;
}

// Starts inside out, so the first picture replaces both ends. Two pictures at 0 and 1001 that last
// 1001 ticks each give 0 to 2002.
struct PictureSpan {
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t end = std::numeric_limits<int64_t>::min();
};

// Takes every frame the decoder has ready.
void take_frames(Reading* r, AVCodecContext* decoder, Mp4Probe* probe, PictureSpan* span,
                 const PictureVisitor& visit, bool keep_sound) {
    // Any result but 0 ends the loop: the decoder wants another packet, has been flushed empty, or
    // failed.
    while (avcodec_receive_frame(decoder, r->frame) == 0) {
        AVFrame* f = r->frame;
        if (decoder == r->video) {
            const int64_t pts = f->best_effort_timestamp;
            span->first = std::min(span->first, pts);
            span->end = std::max(span->end, pts + f->pkt_duration);
            if (visit) {
                // Reuses the scaler while size and format stay the same and replaces it when they
                // change, so the result must be stored back for the next picture and for
                // ~Reading().
                r->scaler = sws_getCachedContext(
                    r->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                    f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                std::vector<uint8_t> rgba(static_cast<size_t>(f->width) * f->height * 4);
                uint8_t* planes[1] = {rgba.data()};
                const int strides[1] = {f->width * 4};
                sws_scale(r->scaler, f->data, f->linesize, 0, f->height, planes, strides);
                visit(probe->frames, rgba);
            }
            ++probe->frames;
        } else {
            probe->samples += f->nb_samples;
            // Planar float keeps one array per channel; the loops interleave them sample by
            // sample. Sound in another sample format is counted but not kept.
            if (keep_sound && f->format == AV_SAMPLE_FMT_FLTP) {
                const int channels = f->ch_layout.nb_channels;
                for (int i = 0; i < f->nb_samples; ++i) {
                    for (int c = 0; c < channels; ++c)
                        probe->sound.push_back(reinterpret_cast<const float*>(f->data[c])[i]);
                }
            }
        }
        av_frame_unref(f);
    }
}

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

}  // namespace

bool probe_mp4(const std::string& path, Mp4Probe* probe, std::string* error,
               const PictureVisitor& visit, bool keep_sound) {
    *probe = Mp4Probe{};
    Reading r;
    if (avformat_open_input(&r.format, path.c_str(), nullptr, nullptr) < 0) {
        return fail(error, "cannot open " + path);
    }
    if (avformat_find_stream_info(r.format, nullptr) < 0) return fail(error, "no stream info");
    probe->container = r.format->iformat->name;

    int video_index = -1;
    int audio_index = -1;
    for (unsigned i = 0; i < r.format->nb_streams; ++i) {
        const AVCodecParameters* p = r.format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The count before the increment is 0 just once, so the index stays that of the first
            // stream.
            if (probe->video_streams++ == 0) video_index = static_cast<int>(i);
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (probe->audio_streams++ == 0) audio_index = static_cast<int>(i);
        } else {
            ++probe->other_streams;
        }
    }
    if (video_index >= 0) {
        const AVStream* s = r.format->streams[video_index];
        probe->video_codec = avcodec_get_name(s->codecpar->codec_id);
        const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(s->codecpar->format));
        probe->pixel_format = pixels != nullptr ? pixels : "";
        probe->width = s->codecpar->width;
        probe->height = s->codecpar->height;
        probe->tick_num = s->time_base.num;
        probe->tick_den = s->time_base.den;
        r.video = open_decoder(s);
        if (r.video == nullptr) return fail(error, "no decoder for the video stream");
    }
    if (audio_index >= 0) {
        const AVStream* s = r.format->streams[audio_index];
        probe->audio_codec = avcodec_get_name(s->codecpar->codec_id);
        probe->sample_rate = s->codecpar->sample_rate;
        probe->channels = s->codecpar->ch_layout.nb_channels;
        // The file states the length in ticks of the stream's time base. At 48000 Hz, 500 ticks of
        // 1/1000 s become 24000 samples; an unknown length stays 0.
        if (s->duration != AV_NOPTS_VALUE && probe->sample_rate > 0) {
            probe->sound_duration =
                av_rescale_q(s->duration, s->time_base, AVRational{1, probe->sample_rate});
        }
        r.audio = open_decoder(s);
        if (r.audio == nullptr) return fail(error, "no decoder for the audio stream");
    }

    r.packet = av_packet_alloc();
    r.frame = av_frame_alloc();
    if (r.packet == nullptr || r.frame == nullptr) return fail(error, "out of memory");
    PictureSpan span;
    while (av_read_frame(r.format, r.packet) >= 0) {
        AVCodecContext* decoder = r.packet->stream_index == video_index   ? r.video
                                  : r.packet->stream_index == audio_index ? r.audio
                                                                          : nullptr;
        // take_frames() empties the decoder each time, so it has room for the next packet. A
        // packet it rejects is skipped and shows only as lower counts.
        if (decoder != nullptr && avcodec_send_packet(decoder, r.packet) == 0) {
            take_frames(&r, decoder, probe, &span, visit, keep_sound);
        }
        av_packet_unref(r.packet);
    }
    for (AVCodecContext* decoder : {r.video, r.audio}) {
        if (decoder == nullptr) continue;
        avcodec_send_packet(decoder, nullptr);
        take_frames(&r, decoder, probe, &span, visit, keep_sound);
    }
    // Without a picture the span is still inside out, and the subtraction would overflow.
    if (probe->frames > 0) probe->duration_ticks = span.end - span.first;
    return true;
}

}  // namespace vorlune::testing
