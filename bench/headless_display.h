// The benchmarks' GL: the headless platform with the demo's display opened on it, as the demo
// opens it, and the renderer's name printed so that figures say what drew them.
#pragma once

namespace vorlune::bench {

// False, with a line on stderr naming `program`, when the headless GL cannot be had.
bool open_headless_display(const char* program);

}  // namespace vorlune::bench
