// Writing a file so that its name never holds half of it: the bytes go to a fresh temporary file
// beside the output (same folder, so the final rename is atomic), which is renamed over the
// output only once complete, and removed on any failure.
#pragma once

#include <string>

namespace vorlune::capture {

struct PendingOutput {
    std::string path;       // the name the finished file gets
    std::string temp_path;  // where it is written meanwhile; "" once renamed or discarded
};

// Creates the temporary file (permissions as for any new file under the umask) and returns its
// descriptor, open for writing; -1 with `error` set when `path` is a folder or the folder does
// not take new files.
int begin_output(const std::string& path, PendingOutput* output, std::string* error);

// Puts the temporary file's data on disk, then renames it over the output, so that even a crash
// never leaves the name on a file without its data. 1, or 0 with `error` set and the temporary
// file removed.
int commit_output(PendingOutput* output, std::string* error);

// Removes the temporary file, if any.
void discard_output(PendingOutput* output);

}  // namespace vorlune::capture
