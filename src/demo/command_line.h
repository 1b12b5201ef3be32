// The program's command line: the player with its options, or one of the offline commands.
//
//   vorlune [--window] [--from S]
//   vorlune capture [--fps RATE] [--from S] [--to S] [--jobs N] OUT.mp4
//   vorlune still [--fps RATE] SECONDS OUT.png
//   vorlune timedemo
//   vorlune --help | --version
//
// Options may come anywhere after the command, as "--name VALUE" or "--name=VALUE"; "--" ends
// them. Times are presentation seconds (0 to 138, at most three decimals).
#pragma once

#include <string>

#include "demo/driver.h"
#include "demo/presentation.h"

namespace vorlune {

enum class CommandKind { play, capture, still, timedemo, help, version };

struct CommandLine {
    CommandKind kind = CommandKind::play;
    PlayerOptions play;
    CaptureCommand capture;
    StillCommand still;
};

// 1 with `line` filled, or 0 with `error` saying what is wrong (for the usage message).
int parse_command_line(int argc, const char* const* argv, CommandLine* line, std::string* error);

// The usage text --help prints, and the one line with the version.
const char* usage_text();
const char* version_text();

}  // namespace vorlune
