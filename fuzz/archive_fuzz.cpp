// Fuzz target: any bytes as an archive file, read the way the demo and the rar20 tool read it
// (extract_file by name, and every member in turn through the session API, with a password).
// Inputs are capped so that each costs little: what a member may decode to grows with its
// packed bytes (about 2 KB per byte), and a few KB reach every path of the container.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlune;
    constexpr size_t MAX_INPUT = 4096;
    if (size > MAX_INPUT) return 0;
    // In memory where the system has it: one file is written per input.
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
        "/vorlune-archive-fuzz-" + std::to_string(getpid()) + ".rar";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    uint8_t* buffer = nullptr;
    int32_t length = 0;
    if (extract_file(&buffer, &length, "m", path.c_str(), nullptr) == 1 && length > 0) {
        volatile uint8_t sink = buffer[length - 1];
        (void)sink;
    }
    std::free(buffer);

    ArchiveReader reader{};
    if (open_archive(reader, path.c_str()) == ArchiveError::NONE) {
        ArchiveError walk;
        for (int members = 0; members < 64 && next_member(reader, &walk) > 0; ++members) {
            process_member(reader, "pw", true, &buffer, &length);
            std::free(buffer);
        }
        close_archive(reader);
    }
    std::remove(path.c_str());
    return 0;
}
