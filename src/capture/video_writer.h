// Movies: the demo's frames and sound to an MP4 file with H.264 video (libx264, yuv420p) and AAC
// stereo at 44.1 kHz, through the FFmpeg libraries.
//
//   VideoWriter* movie = video_writer_open("out.mp4", VideoSettings{}, &error);
//   for each frame:  video_writer_add_audio(movie, samples, count);   // any amount, any time
//                    video_writer_add_frame(movie, frame_bottom_up);  // 0 once anything failed
//   video_writer_finish(movie, &error);   // or video_writer_abort(movie) to drop it
//
// Encoding runs on a thread of the writer's own, fed through a small ring of frame buffers that
// are reused, so drawing the next frame overlaps encoding the last ones; add_frame copies the
// frame into a free buffer and blocks only while all are full. Every libav call after open is
// made on that thread, so one writer needs no care beyond calling it from one thread; several
// writers may run at once.
//
// Frame n is given the timestamp n / rate exactly, so a 60000/1001 movie of n frames lasts
// exactly n * 1001 / 60000 s. The sound track is cut or padded with silence to that length
// (frame_sample_position(rate, n, 44100) samples): audio sample k is at k / 44100 s of the
// movie, whatever the frame it came with.
//
// The file is written beside its name and renamed to it only by a successful finish; any failure
// (cannot create, disk full, encoder refused) leaves no file under the name, and says why.
//
// The writer sets libav's log level to errors only: x264's statistics would fill stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/frame_format.h"
#include "capture/frame_rate.h"

namespace vorlune::capture {

struct VideoSettings {
    FrameRate rate = DEFAULT_FRAME_RATE;
    PixelOrder pixels = PixelOrder::rgba;  // of the frames given to add_frame
    // x264's constant rate factor, 0 (lossless) to 51, six steps doubling the bits: 18 keeps the
    // flat-shaded prisms' edges clean.
    int crf = 18;
    // x264's speed preset. At crf 18 on the demo's frames "veryfast" gives the bit rate of
    // "medium" (about 5.7 Mbit/s) for under half the processor time; "superfast" and
    // "ultrafast" are cheaper still but take 1.7 and 2.1 times the bits (bench/capture_bench).
    const char* preset = "veryfast";
    int encoder_threads = 0;  // x264's threads, 0 for its own choice (1.5 per core)
    int queue_frames = 4;     // buffers between the caller and the encoder, 1 to 64
    int audio_bit_rate = 192000;
};

struct VideoWriter;

// Creates the temporary file, opens both encoders and writes the header. The writer, or null
// with `error` set (and no file left).
VideoWriter* video_writer_open(const std::string& path, const VideoSettings& settings,
                               std::string* error);

// Hands over the next frame: CAPTURE_FRAME_BYTES in the settings' pixel order, bottom row first
// (2^32 - 1 frames at most). 1, or 0 when the writer has failed (video_writer_error says why;
// finish or abort it then).
int video_writer_add_frame(VideoWriter* writer, const uint8_t* frame_bottom_up);

// Appends `count` stereo samples (2 * count values, left first) to the sound track. 1, or 0
// when the writer has failed.
int video_writer_add_audio(VideoWriter* writer, const int16_t* samples, size_t count);

// Frames handed over so far.
uint64_t video_writer_frame_count(const VideoWriter* writer);

// Why the writer failed, or "" while it has not.
std::string video_writer_error(VideoWriter* writer);

// Encodes what is queued, fits the sound to the pictures, completes the file and renames it to
// its name. Releases the writer in every case. 1, or 0 with `error` set and no file left (a movie
// without frames fails too).
int video_writer_finish(VideoWriter* writer, std::string* error);

// Stops at once and removes the temporary file. Releases the writer.
void video_writer_abort(VideoWriter* writer);

}  // namespace vorlune::capture
