/*
 * Gives a file its name only after its contents are on disk. begin_output creates a fresh
 * temporary file and returns a descriptor that the caller writes to and closes; commit_output then
 * reopens that file by name, syncs it and renames it, while discard_output unlinks it. A non-empty
 * temp_path marks a temporary file still to be dealt with.
 */
#include "capture/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlune::capture {

namespace {

int fail(std::string* error, const std::string& text) {
    *error = text;
    return 0;
}

}  // namespace

int begin_output(const std::string& path, PendingOutput* output, std::string* error) {
    output->path = path;
    output->temp_path.clear();
    struct stat info {};
    // A rename over a folder would fail only after all the writing, so it is refused here; a
    // failed stat, as for a new name, is let through.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fail(error, "cannot write " + path + ": it is a folder");
        return -1;
    }
    // Unique among threads and processes; O_EXCL makes sure no file is ever taken over.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = path + ".part-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output->temp_path = temp;
            return fd;
        }
        // Only a taken name is worth another try, under the next counter value: after
        // ".part-812-0", say, ".part-812-1".
        if (errno != EEXIST) {
            fail(error, "cannot write " + path + ": " + std::strerror(errno));
            return -1;
        }
    }
    fail(error, "cannot write " + path + ": no free temporary name beside it");
    return -1;
}

int commit_output(PendingOutput* output, std::string* error) {
    // Some file systems report a full disk only when the data goes out.
    const int fd = ::open(output->temp_path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    int code = errno;
    if (fd >= 0) ::close(fd);
    if (ok && ::rename(output->temp_path.c_str(), output->path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        discard_output(output);
        return fail(error, "cannot write " + output->path + ": " + std::strerror(code));
    }
    output->temp_path.clear();
    return 1;
}

void discard_output(PendingOutput* output) {
    if (!output->temp_path.empty()) ::unlink(output->temp_path.c_str());
    output->temp_path.clear();
}

}  // namespace vorlune::capture
