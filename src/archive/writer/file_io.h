// The writer's work with the file system (POSIX calls), kept apart from the archive format:
// reading an input file whole, the temporary file beside the archive that takes the archive's
// place only once all of it is written and synced, and the check of names given as paths
// before anything is read or written. archive_writer.cpp's add_file and pack_* calls use it.
// Nothing here knows the archive format beyond the limits of container.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorlune {

// The stored name of a path: relative, '.' components and repeated separators dropped,
// backslash separators. False (with a reason) for an absolute path, a drive letter, a '..'
// component, a path naming no file, or a name longer than the reader takes (259 bytes).
bool member_name_from_path(const char* path, std::string* name, std::string* reason);

// True when member_name_from_path takes every one of the names; otherwise false with
// "refusing NAME: reason" for the first it refuses in *message.
bool check_names(const char* const* paths, size_t count, std::string* message);

struct InputFile {
    std::vector<uint8_t> bytes;
    int64_t mtime = 0;     // seconds since 1970
    bool writable = true;  // by its owner; otherwise stored read-only
};

enum class InputRead { OK, CANNOT_READ, TOO_LARGE };

// A regular file of at most MAX_MEMBER_SIZE bytes, whole (a file that shrinks while it is read
// is taken as far as it goes). On failure *message gets a line for the user.
InputRead read_input_file(const char* path, InputFile* file, std::string* message);

// A temporary file beside final_path, with the permissions a new file gets there.
struct TempOutput {
    std::string final_path;
    std::string temp_path;
    FILE* file = nullptr;
};

// False (nothing left behind) when the file cannot be made.
bool open_temp(const char* path, TempOutput* out, std::string* message);

// Flushes, syncs and closes the file and renames it over final_path. False when any step
// failed; the temporary file is then gone.
bool commit_temp(TempOutput* out, std::string* message);

// Closes and removes the temporary file (also after a failed commit).
void discard_temp(TempOutput* out);

// For a command-line tool: from now on SIGINT and SIGTERM first remove the temporary file that
// is open (if any) and then end the process as they would have. The one temporary file it
// knows is the last one open_temp made and neither commit_temp nor discard_temp has finished.
void remove_temp_on_signals();

}  // namespace vorlune
