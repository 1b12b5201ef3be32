// Timing whole processes for the benchmarks that compare our tools with gzip and xz as
// commands: start-up, reading, writing and everything else a user waits for.
#pragma once

#include <string>
#include <vector>

namespace vorlune::bench {

// Runs `args` (argv[0] looked up in PATH) with its standard output to `stdout_path`
// (truncated or made); the wall seconds, or -1 when it could not start or did not exit 0.
double run_process(const std::vector<std::string>& args,
                   const std::string& stdout_path = "/dev/null");

double median(std::vector<double> values);

// A new empty folder under $TMPDIR (or /tmp), "" when none can be made.
std::string make_scratch_dir(const char* prefix);

}  // namespace vorlune::bench
