#include "capture/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "capture/output_file.h"

namespace vorlune::capture {

struct VideoWriter {
    VideoSettings settings;
    PendingOutput output;

    // libav: made by open on the caller's thread, then used by the encoder thread alone.
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* picture = nullptr;  // yuv420p
    AVFrame* sound = nullptr;    // float planar, one AAC frame
    AVPacket* packet = nullptr;
    uint64_t frames_encoded = 0;
    uint64_t samples_encoded = 0;
    std::vector<int16_t> chunk;  // the samples of one AAC frame, taken out of the queue

    // Shared between the caller and the encoder thread, under `lock`.
    std::mutex lock;
    std::condition_variable work;   // a frame was queued, or the end was asked for
    std::condition_variable space;  // a buffer came free, or the writer failed
    // The queue: the caller's bottom-first frames, each seen top row first through a negative
    // stride; counted references, so libswscale's threads take them without a copy.
    std::vector<AVFrame*> buffers;
    size_t first_full = 0;  // the buffer the encoder takes next
    size_t full = 0;        // queued buffers, the one being encoded included
    std::vector<int16_t> samples;
    size_t samples_taken = 0;  // values at the front of `samples` already encoded
    bool finishing = false;
    bool aborting = false;
    bool failed = false;
    std::string error;

    uint64_t frames_added = 0;  // the caller's own count
    std::thread encoder;
};

namespace {

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, text, sizeof text);
    return text;
}

// Records the first failure; later frames are then dropped unencoded.
int fail(VideoWriter* writer, const std::string& why) {
    std::lock_guard<std::mutex> hold(writer->lock);
    if (!writer->failed) {
        writer->failed = true;
        writer->error = "cannot write " + writer->output.path + ": " + why;
    }
    writer->space.notify_all();
    return 0;
}

int check_output(VideoWriter* writer) {
    const int code = writer->format->pb != nullptr ? writer->format->pb->error : 0;
    return code < 0 ? fail(writer, av_error_text(code)) : 1;
}

// Moves every packet the encoder has ready into the file.
int drain(VideoWriter* writer, AVCodecContext* encoder, AVStream* stream) {
    for (;;) {
        const int got = avcodec_receive_packet(encoder, writer->packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 1;
        if (got < 0) return fail(writer, "encoding failed: " + av_error_text(got));
        if (encoder == writer->video && writer->packet->duration == 0) {
            writer->packet->duration = 1;  // one frame of the codec's time base
        }
        av_packet_rescale_ts(writer->packet, encoder->time_base, stream->time_base);
        writer->packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(writer->format, writer->packet);
        if (written < 0) return fail(writer, av_error_text(written));
        if (!check_output(writer)) return 0;
    }
}

int encode(VideoWriter* writer, AVCodecContext* encoder, AVStream* stream, AVFrame* frame) {
    const int sent = avcodec_send_frame(encoder, frame);
    if (sent < 0) return fail(writer, "encoding failed: " + av_error_text(sent));
    return drain(writer, encoder, stream);
}

int encode_picture(VideoWriter* writer, const AVFrame* frame) {
    const int writable = av_frame_make_writable(writer->picture);
    if (writable < 0) return fail(writer, av_error_text(writable));
    const int converted = sws_scale_frame(writer->scaler, writer->picture, frame);
    if (converted < 0) return fail(writer, "colour conversion failed: " + av_error_text(converted));
    writer->picture->pts = static_cast<int64_t>(writer->frames_encoded);
    if (!encode(writer, writer->video, writer->video_stream, writer->picture)) return 0;
    ++writer->frames_encoded;
    return 1;
}

// Encodes one AAC frame of `count` samples: what the queue holds, then silence.
int encode_sound(VideoWriter* writer, int count) {
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        const size_t wanted = static_cast<size_t>(count) * CAPTURE_CHANNELS;
        const size_t have = std::min(wanted, writer->samples.size() - writer->samples_taken);
        std::copy_n(writer->samples.begin() + static_cast<ptrdiff_t>(writer->samples_taken), have,
                    writer->chunk.begin());
        std::fill(writer->chunk.begin() + static_cast<ptrdiff_t>(have),
                  writer->chunk.begin() + static_cast<ptrdiff_t>(wanted), 0);
        writer->samples_taken += have;
    }
    const int writable = av_frame_make_writable(writer->sound);
    if (writable < 0) return fail(writer, av_error_text(writable));
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(writer->chunk.data())};
    const int converted = swr_convert(writer->resampler, writer->sound->data, count, in, count);
    if (converted != count) return fail(writer, "sound conversion failed");
    writer->sound->nb_samples = count;
    writer->sound->pts = static_cast<int64_t>(writer->samples_encoded);
    if (!encode(writer, writer->audio, writer->audio_stream, writer->sound)) return 0;
    writer->samples_encoded += static_cast<uint64_t>(count);
    return 1;
}

uint64_t samples_for_frames(const VideoWriter* writer, uint64_t frames) {
    return frame_sample_position(writer->settings.rate, static_cast<uint32_t>(frames),
                                 CAPTURE_SAMPLE_RATE);
}

// The sound that belongs with the pictures encoded so far, in whole AAC frames, keeps the file
// interleaved; the rest waits for later pictures.
int encode_sound_so_far(VideoWriter* writer) {
    const int size = writer->audio->frame_size;
    const uint64_t due = samples_for_frames(writer, writer->frames_encoded);
    while (writer->samples_encoded + static_cast<uint64_t>(size) <= due) {
        {
            std::lock_guard<std::mutex> hold(writer->lock);
            const size_t queued = (writer->samples.size() - writer->samples_taken) / 2;
            if (queued < static_cast<size_t>(size)) return 1;
        }
        if (!encode_sound(writer, size)) return 0;
    }
    return 1;
}

// The sound cut or padded to the pictures' length, both encoders emptied, the index written.
int complete_file(VideoWriter* writer) {
    if (writer->frames_encoded == 0) return fail(writer, "no frames were captured");
    const uint64_t total = samples_for_frames(writer, writer->frames_encoded);
    const auto size = static_cast<uint64_t>(writer->audio->frame_size);
    while (writer->samples_encoded < total) {
        const uint64_t count = std::min(size, total - writer->samples_encoded);
        if (!encode_sound(writer, static_cast<int>(count))) return 0;
    }
    if (!encode(writer, writer->audio, writer->audio_stream, nullptr)) return 0;
    if (!encode(writer, writer->video, writer->video_stream, nullptr)) return 0;
    const int trailer = av_write_trailer(writer->format);
    if (trailer < 0) return fail(writer, av_error_text(trailer));
    if (!check_output(writer)) return 0;
    const int closed = avio_closep(&writer->format->pb);
    if (closed < 0) return fail(writer, av_error_text(closed));
    return 1;
}

void run_encoder(VideoWriter* writer) {
    for (;;) {
        size_t index = 0;
        bool dropping = false;
        {
            std::unique_lock<std::mutex> hold(writer->lock);
            writer->work.wait(hold, [writer] {
                return writer->full > 0 || writer->finishing || writer->aborting;
            });
            if (writer->aborting) return;
            if (writer->full == 0) break;  // finishing with nothing queued
            index = writer->first_full;
            dropping = writer->failed;
        }
        if (!dropping && encode_picture(writer, writer->buffers[index])) {
            encode_sound_so_far(writer);
        }
        std::lock_guard<std::mutex> hold(writer->lock);
        writer->first_full = (writer->first_full + 1) % writer->buffers.size();
        --writer->full;
        writer->space.notify_all();
    }
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        failed = writer->failed;
    }
    if (!failed) complete_file(writer);
}

void release(VideoWriter* writer) {
    if (writer->format != nullptr) {
        if (writer->format->pb != nullptr) avio_closep(&writer->format->pb);
        avformat_free_context(writer->format);
    }
    avcodec_free_context(&writer->video);
    avcodec_free_context(&writer->audio);
    sws_freeContext(writer->scaler);
    for (AVFrame*& frame : writer->buffers)
        av_frame_free(&frame);
    swr_free(&writer->resampler);
    av_frame_free(&writer->picture);
    av_frame_free(&writer->sound);
    av_packet_free(&writer->packet);
    discard_output(&writer->output);
    delete writer;
}

AVPixelFormat source_format(PixelOrder order) {
    return order == PixelOrder::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
}

int refuse(std::string* why, const std::string& text) {
    *why = text;
    return 0;
}

// Null after release, with `error` set.
VideoWriter* fail_open(VideoWriter* writer, const std::string& why, std::string* error) {
    *error = "cannot write " + writer->output.path + ": " + why;
    release(writer);
    return nullptr;
}

// "" when the settings can be used, else what is wrong with them.
std::string settings_error(const VideoSettings& s) {
    if (!valid_frame_rate(s.rate)) {
        return "frame rate " + format_frame_rate(s.rate) + " is not from 1 to 1000 per second";
    }
    if (s.crf < 0 || s.crf > 51) return "crf " + std::to_string(s.crf) + " is not from 0 to 51";
    if (s.preset == nullptr) return "no x264 preset named";
    if (s.encoder_threads < 0 || s.encoder_threads > 64) return "encoder threads not from 0 to 64";
    if (s.queue_frames < 1 || s.queue_frames > 64) return "frame queue not from 1 to 64";
    if (s.audio_bit_rate < 32000 || s.audio_bit_rate > 512000) {
        return "audio bit rate not from 32000 to 512000";
    }
    return "";
}

// The video encoder and stream: x264 at the writer's rate. The picture is tagged with the BT.601
// matrix in limited range, as players assume for standard definition and as libswscale converts
// by default.
int open_video(VideoWriter* writer, std::string* why) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return refuse(why, "this FFmpeg has no libx264 encoder");
    AVCodecContext* c = writer->video = avcodec_alloc_context3(codec);
    if (c == nullptr) return refuse(why, "out of memory");
    const FrameRate rate = writer->settings.rate;
    c->width = CAPTURE_WIDTH;
    c->height = CAPTURE_HEIGHT;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{static_cast<int>(rate.den), static_cast<int>(rate.num)};
    c->framerate = AVRational{static_cast<int>(rate.num), static_cast<int>(rate.den)};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->thread_count = writer->settings.encoder_threads;
    if (writer->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", writer->settings.preset, 0);
    av_dict_set_int(&options, "crf", writer->settings.crf, 0);
    const int opened = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return refuse(why, std::string("the H.264 encoder refused preset \"") +
                               writer->settings.preset + "\" with crf " +
                               std::to_string(writer->settings.crf) + ": " + av_error_text(opened));
    }
    writer->video_stream = avformat_new_stream(writer->format, nullptr);
    if (writer->video_stream == nullptr) return refuse(why, "out of memory");
    avcodec_parameters_from_context(writer->video_stream->codecpar, c);
    writer->video_stream->time_base = c->time_base;
    writer->video_stream->avg_frame_rate = c->framerate;

    // The conversion is the one serial step of the encoder thread; four slices in parallel
    // take it from about 2.5 ms to 1 ms a frame.
    writer->scaler = sws_alloc_context();
    writer->picture = av_frame_alloc();
    if (writer->scaler == nullptr || writer->picture == nullptr)
        return refuse(why, "out of memory");
    SwsContext* s = writer->scaler;
    av_opt_set_int(s, "srcw", CAPTURE_WIDTH, 0);
    av_opt_set_int(s, "srch", CAPTURE_HEIGHT, 0);
    av_opt_set_int(s, "src_format", source_format(writer->settings.pixels), 0);
    av_opt_set_int(s, "dstw", CAPTURE_WIDTH, 0);
    av_opt_set_int(s, "dsth", CAPTURE_HEIGHT, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(s, "threads", 4, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        return refuse(why, "the colour converter could not be set up");
    }
    writer->picture->format = AV_PIX_FMT_YUV420P;
    writer->picture->width = CAPTURE_WIDTH;
    writer->picture->height = CAPTURE_HEIGHT;
    if (av_frame_get_buffer(writer->picture, 0) < 0) return refuse(why, "out of memory");
    return 1;
}

// The sound encoder and stream: FFmpeg's AAC encoder, which takes float planar samples, fed
// through libswresample from the caller's interleaved 16-bit ones.
int open_audio(VideoWriter* writer, std::string* why) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return refuse(why, "this FFmpeg has no AAC encoder");
    AVCodecContext* c = writer->audio = avcodec_alloc_context3(codec);
    if (c == nullptr) return refuse(why, "out of memory");
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = CAPTURE_SAMPLE_RATE;
    av_channel_layout_default(&c->ch_layout, CAPTURE_CHANNELS);
    c->bit_rate = writer->settings.audio_bit_rate;
    c->time_base = AVRational{1, CAPTURE_SAMPLE_RATE};
    if (writer->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0) return refuse(why, "the AAC encoder refused: " + av_error_text(opened));
    writer->audio_stream = avformat_new_stream(writer->format, nullptr);
    if (writer->audio_stream == nullptr) return refuse(why, "out of memory");
    avcodec_parameters_from_context(writer->audio_stream->codecpar, c);
    writer->audio_stream->time_base = c->time_base;

    if (swr_alloc_set_opts2(&writer->resampler, &c->ch_layout, AV_SAMPLE_FMT_FLTP,
                            CAPTURE_SAMPLE_RATE, &c->ch_layout, AV_SAMPLE_FMT_S16,
                            CAPTURE_SAMPLE_RATE, 0, nullptr) < 0 ||
        swr_init(writer->resampler) < 0) {
        return refuse(why, "the sound converter could not be set up");
    }
    writer->sound = av_frame_alloc();
    if (writer->sound == nullptr) return refuse(why, "out of memory");
    writer->sound->format = AV_SAMPLE_FMT_FLTP;
    writer->sound->sample_rate = CAPTURE_SAMPLE_RATE;
    writer->sound->nb_samples = c->frame_size;
    av_channel_layout_copy(&writer->sound->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(writer->sound, 0) < 0) return refuse(why, "out of memory");
    writer->chunk.assign(static_cast<size_t>(c->frame_size) * CAPTURE_CHANNELS, 0);
    return 1;
}

}  // namespace

VideoWriter* video_writer_open(const std::string& path, const VideoSettings& settings,
                               std::string* error) {
    av_log_set_level(AV_LOG_ERROR);
    // It holds a thread and locks, so it is made by new, but a failure is a null result like
    // every other open.
    auto* writer = new (std::nothrow) VideoWriter;
    if (writer == nullptr) {
        *error = "cannot write " + path + ": out of memory";
        return nullptr;
    }
    writer->settings = settings;
    writer->output.path = path;
    std::string why = settings_error(settings);
    if (!why.empty()) return fail_open(writer, why, error);

    const int fd = begin_output(path, &writer->output, error);
    if (fd < 0) {
        release(writer);
        return nullptr;
    }
    ::close(fd);  // libavformat opens it again by name, and so does its faststart pass

    // "file:" so that a name with a colon is not taken for a protocol.
    const std::string url = "file:" + writer->output.temp_path;
    if (avformat_alloc_output_context2(&writer->format, nullptr, "mp4", url.c_str()) < 0) {
        return fail_open(writer, "no MP4 muxer in this FFmpeg", error);
    }
    if (!open_video(writer, &why) || !open_audio(writer, &why)) {
        return fail_open(writer, why, error);
    }
    writer->packet = av_packet_alloc();
    if (writer->packet == nullptr) return fail_open(writer, "out of memory", error);
    const int opened = avio_open(&writer->format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) return fail_open(writer, av_error_text(opened), error);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);  // the index first, for streaming
    const int header = avformat_write_header(writer->format, &options);
    av_dict_free(&options);
    if (header < 0) return fail_open(writer, av_error_text(header), error);
    if (writer->format->pb->error < 0) {
        return fail_open(writer, av_error_text(writer->format->pb->error), error);
    }

    constexpr int STRIDE = CAPTURE_WIDTH * 4;
    for (int i = 0; i < settings.queue_frames; ++i) {
        AVFrame* frame = av_frame_alloc();
        writer->buffers.push_back(frame);
        if (frame == nullptr) return fail_open(writer, "out of memory", error);
        frame->buf[0] = av_buffer_alloc(CAPTURE_FRAME_BYTES);
        if (frame->buf[0] == nullptr) return fail_open(writer, "out of memory", error);
        frame->format = source_format(settings.pixels);
        frame->width = CAPTURE_WIDTH;
        frame->height = CAPTURE_HEIGHT;
        frame->data[0] = frame->buf[0]->data + size_t{STRIDE} * (CAPTURE_HEIGHT - 1);
        frame->linesize[0] = -STRIDE;
    }
    writer->samples.reserve(size_t{CAPTURE_SAMPLE_RATE} * CAPTURE_CHANNELS);
    writer->encoder = std::thread(run_encoder, writer);
    return writer;
}

int video_writer_add_frame(VideoWriter* writer, const uint8_t* frame_bottom_up) {
    size_t index = 0;
    {
        std::unique_lock<std::mutex> hold(writer->lock);
        writer->space.wait(
            hold, [writer] { return writer->full < writer->buffers.size() || writer->failed; });
        if (writer->failed) return 0;
        if (writer->frames_added == UINT32_MAX) {  // the frame-time rule's domain
            hold.unlock();
            return fail(writer, "more than 2^32 - 1 frames");
        }
        index = (writer->first_full + writer->full) % writer->buffers.size();
    }
    // The encoder does not touch a buffer until it is counted as full.
    std::memcpy(writer->buffers[index]->buf[0]->data, frame_bottom_up, CAPTURE_FRAME_BYTES);
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        ++writer->full;
    }
    writer->work.notify_one();
    ++writer->frames_added;
    return 1;
}

int video_writer_add_audio(VideoWriter* writer, const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> hold(writer->lock);
    if (writer->failed) return 0;
    auto& queue = writer->samples;
    // Drop what was encoded once it is half the queue, so the queue's memory is reused.
    if (writer->samples_taken > 0 && writer->samples_taken * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(writer->samples_taken));
        writer->samples_taken = 0;
    }
    queue.insert(queue.end(), samples, samples + count * CAPTURE_CHANNELS);
    return 1;
}

uint64_t video_writer_frame_count(const VideoWriter* writer) {
    return writer->frames_added;
}

std::string video_writer_error(VideoWriter* writer) {
    std::lock_guard<std::mutex> hold(writer->lock);
    return writer->error;
}

int video_writer_finish(VideoWriter* writer, std::string* error) {
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        writer->finishing = true;
    }
    writer->work.notify_one();
    writer->encoder.join();
    int ok = !writer->failed;
    if (ok) {
        ok = commit_output(&writer->output, error);
    } else {
        *error = writer->error;
    }
    release(writer);
    return ok;
}

void video_writer_abort(VideoWriter* writer) {
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        writer->aborting = true;
    }
    writer->work.notify_one();
    writer->encoder.join();
    release(writer);
}

}  // namespace vorlune::capture
