// The writer's file-system work; see file_io.h.
#include "archive/writer/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "archive/container.h"

namespace vorlune {
namespace {

// The temporary file a signal handler removes: its path, valid while `temp_armed` is set.
// Written only by open_temp, commit_temp and discard_temp, read by the handler.
char temp_path_for_signal[4096];
// volatile sig_atomic_t is the type a signal handler may read when it interrupts the code that
// writes it.
volatile sig_atomic_t temp_armed = 0;

// The flag is down while the path is copied, so a handler that runs in between never unlinks a
// half-written name.
void arm_temp(const std::string& path) {
    temp_armed = 0;
    // The terminator must fit too, so 4095 bytes is the longest path armed; with a longer one the
    // handler removes nothing.
    if (path.size() >= sizeof(temp_path_for_signal)) return;
    std::memcpy(temp_path_for_signal, path.c_str(), path.size() + 1);
    temp_armed = 1;
}

// Installed with SA_RESETHAND: the signal raised again takes its default course once the
// handler returns.
void remove_temp_and_end(int signal_number) {
    if (temp_armed != 0) ::unlink(temp_path_for_signal);
    // Both signals are in the handler's mask, so this one stays pending until the handler returns
    // and then ends the process.
    std::raise(signal_number);
}

// SIGINT and SIGTERM held back while a temporary file is made and armed.
struct HoldSignals {
    sigset_t old;
    HoldSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, &old);
    }
    // Puts back the caller's mask instead of unblocking outright. A signal that arrived meanwhile
    // is delivered here, when the path is already armed.
    ~HoldSignals() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// "cannot read PATH: the system's reason"
std::string failed(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Walks the path component by component and joins what it keeps with backslashes: "./a//b/c.txt"
// becomes "a\b\c.txt". On failure `name` is left empty and `reason` is set.
bool member_name_from_path(const char* path, std::string* name, std::string* reason) {
    name->clear();
    if (path == nullptr || path[0] == '\0') {
        *reason = "empty name";
        return false;
    }
    if (path[0] == '/' || path[0] == '\\') {
        *reason = "absolute path";
        return false;
    }
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':') {
        *reason = "drive letter";
        return false;
    }
    const char* p = path;
    while (*p != '\0') {
        const char* q = p;
        while (*q != '\0' && *q != '/' && *q != '\\')
            ++q;
        const size_t n = static_cast<size_t>(q - p);
        // Compares the whole component, so "..a" passes, while "a/../b" is refused even though it
        // would stay below its start.
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            *reason = "'..' component";
            name->clear();
            return false;
        }
        // Empty components, from doubled or trailing separators, and "." are dropped: "dir/" gives
        // "dir".
        if (n != 0 && !(n == 1 && p[0] == '.')) {
            if (!name->empty()) name->push_back('\\');
            name->append(p, n);
        }
        p = *q != '\0' ? q + 1 : q;
    }
    // Reached by paths such as "." or "./", whose components were all dropped.
    if (name->empty()) {
        *reason = "names no file";
        return false;
    }
    // Measured on the joined name, so dropped components do not count towards the limit.
    if (name->size() > MAX_NAME_LENGTH) {
        *reason = "longer than 259 bytes";
        name->clear();
        return false;
    }
    return true;
}

bool check_names(const char* const* paths, size_t count, std::string* message) {
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        std::string reason;
        if (!member_name_from_path(paths[i], &name, &reason)) {
            *message = std::string("refusing ") + paths[i] + ": " + reason;
            return false;
        }
    }
    return true;
}

// `file` is meaningful only when the result is OK: a read error midway leaves partial bytes in it.
InputRead read_input_file(const char* path, InputFile* file, std::string* message) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *message = failed("cannot read", path);
        return InputRead::CANNOT_READ;
    }
    InputRead result = InputRead::OK;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *message = failed("cannot read", path);
        result = InputRead::CANNOT_READ;
    } else if (!S_ISREG(info.st_mode)) {
        *message = std::string("cannot read ") + path + ": not a regular file";
        result = InputRead::CANNOT_READ;
    } else if (uint64_t(info.st_size) > MAX_MEMBER_SIZE) {
        *message = std::string("cannot pack ") + path + ": larger than 2 GiB - 1 bytes";
        result = InputRead::TOO_LARGE;
    }
    if (result == InputRead::OK) {
        std::vector<uint8_t>& bytes = file->bytes;
        // The size from fstat bounds the read; bytes appended to the file later are not taken.
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            // One read may return less than asked, so `got` carries the position into the next
            // round.
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *message = failed("cannot read", path);
                result = InputRead::CANNOT_READ;
                break;
            }
            if (n == 0) break;  // shorter than it was: taken as far as it goes
            got += static_cast<size_t>(n);
        }
        // Cuts off the zero bytes that resize put in when the file ended early.
        bytes.resize(got);
        file->mtime = static_cast<int64_t>(info.st_mtime);
        file->writable = (info.st_mode & S_IWUSR) != 0;
    }
    ::close(fd);
    return result;
}

// The temporary name extends the final path, so both lie in one directory and commit_temp can
// rename within one file system.
bool open_temp(const char* path, TempOutput* t, std::string* message) {
    t->final_path = path;
    t->temp_path = t->final_path + ".tmpXXXXXX";
    const HoldSignals hold;
    // Replaces the X's in place, so temp_path holds the real name from here on.
    const int fd = ::mkstemp(t->temp_path.data());
    if (fd < 0) {
        *message = failed("cannot write", path);
        return false;
    }
    // mkstemp makes the file private; an archive gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    arm_temp(t->temp_path);
    t->file = ::fdopen(fd, "wb");
    if (t->file == nullptr) {
        ::close(fd);
        ::unlink(t->temp_path.c_str());
        temp_armed = 0;
        *message = failed("cannot write", path);
        return false;
    }
    return true;
}

bool commit_temp(TempOutput* t, std::string* message) {
    // The data reaches the disk before the rename, so the final name is not given to contents
    // still unwritten.
    bool ok = std::fflush(t->file) == 0 && ::fsync(::fileno(t->file)) == 0;
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(t->file) == 0 && ok;
    t->file = nullptr;
    // Skipped after any failure, which leaves an earlier archive at the final path untouched.
    if (ok) ok = ::rename(t->temp_path.c_str(), t->final_path.c_str()) == 0;
    if (!ok) {
        *message = failed("cannot write", t->final_path);
        ::unlink(t->temp_path.c_str());
    }
    // Only now: a signal before the rename still finds the file to remove.
    temp_armed = 0;
    return ok;
}

void discard_temp(TempOutput* t) {
    // commit_temp also nulls the stream, so it is not closed twice.
    if (t->file != nullptr) std::fclose(t->file);
    t->file = nullptr;
    ::unlink(t->temp_path.c_str());
    temp_armed = 0;
}

void remove_temp_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_temp_and_end;
    sigemptyset(&action.sa_mask);
    // Either signal while the other is handled waits, so the file is removed once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace vorlune
