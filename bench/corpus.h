// The benchmarks' corpus: files every Debian machine has (licence texts, a shell and the C
// library) and generated stereo PCM, so figures from different machines compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::bench {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Full paths of the licence texts in /usr/share/common-licenses used as the text corpus.
std::vector<std::string> licence_paths();

// Full paths of the binaries of the corpus: /usr/bin/bash and libc.
std::vector<std::string> binary_paths();

// Five seconds of a little tune at 22050 Hz, 8- or 16-bit stereo: decaying notes with a few
// harmonics, a slow vibrato and a breath of noise, the second channel a delayed, quieter copy
// with its own note.
std::vector<uint8_t> make_pcm(bool sixteen_bit);

}  // namespace vorlune::bench
