/*
 * Turns the argument vector into a CommandLine, or into one sentence saying why it cannot.
 * parse_command_line() settles help and version first, then picks a parser by argv[1]. That parser
 * lets read_options() sort the raw arguments into a ReadOptions, and only then converts the texts
 * and checks their ranges. Every helper answers 1 to go on and 0 to stop, and the first failure's
 * text is the one the caller sees.
 */
#include "demo/command_line.h"

#include <cstring>
#include <vector>

#include "demo/timeline.h"

namespace vorlune {

namespace {

using capture::FrameRate;

// Returns 0 so that a caller can set the message and fail in one statement, `return refuse(...)`.
int refuse(std::string* error, const std::string& why) {
    *error = why;
    return 0;
}

// Writes milliseconds as seconds without trailing zeros: 62500 gives "62", then ".500", then
// "62.5". The trimming stays inside the branch for a nonzero fraction, so it meets a nonzero digit
// before the point and 120000 remains "120".
std::string seconds_text(uint32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", ms % 1000);
        text += fraction;
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

// The options one command takes: which need a value, and the values once read.
struct OptionSpec {
    // Spelled with its leading dashes, as it is compared with the part of the argument before any
    // '='.
    const char* name;
    bool takes_value;
};

// `given` and `values` run in parallel: entry i of one belongs to entry i of the other. A flag
// without a value therefore still stores an empty string, or later options would be paired with
// the wrong text.
struct ReadOptions {
    std::vector<std::string> given;  // names, in order
    std::vector<std::string> values;
    std::vector<std::string> positional;

    // Null means the option was not given; "--from=" yields a pointer to an empty string instead.
    // The pointer leads into `values`, so it holds only while nothing more is added.
    const std::string* value_of(const char* name) const {
        for (size_t i = 0; i < given.size(); ++i) {
            if (given[i] == name) return &values[i];
        }
        return nullptr;
    }
    bool has(const char* name) const { return value_of(name) != nullptr; }
};

// `from` is the index of the first argument to read: 1 for the player, 2 after a command word.
// Stops at the first argument it cannot accept, leaving what was read so far in `read`.
int read_options(int argc, const char* const* argv, int from, const char* command,
                 const std::vector<OptionSpec>& specs, ReadOptions* read, std::string* error) {
    bool options_end = false;
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            // A single dash before anything but a digit is taken for a mistyped option. "-5" goes
            // through as a positional argument and is left to the command's own checks, as is a
            // lone "-".
            if (!options_end && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                !(arg[1] >= '0' && arg[1] <= '9')) {
                return refuse(error, "unknown option " + arg);
            }
            read->positional.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; a second one is an ordinary positional argument.
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const size_t equals = arg.find('=');
        // Without '=' the position is npos and substr() takes the whole argument. "--fps=30" gives
        // the name "--fps" and, further down, the value "30".
        const std::string name = arg.substr(0, equals);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (name == s.name) spec = &s;
        }
        if (spec == nullptr) {
            return refuse(error,
                          "unknown option " + name + (command[0] != '\0' ? " for " : "") + command);
        }
        // Refusing a repeat means value_of(), which returns the first match, has no later value to
        // hide.
        if (read->has(spec->name)) return refuse(error, name + " is given twice");
        std::string value;
        if (equals != std::string::npos) {
            // The test is for the '=' itself, so "--window=" is refused as well as "--window=1".
            if (!spec->takes_value) return refuse(error, name + " takes no value");
            value = arg.substr(equals + 1);
        } else if (spec->takes_value) {
            if (i + 1 >= argc) return refuse(error, name + " needs a value");
            // The next argument is taken whatever it looks like: in "--from --to" the text "--to"
            // becomes the value of --from. Advancing i keeps it from being read again as an
            // option.
            value = argv[++i];
        }
        read->given.push_back(spec->name);
        read->values.push_back(value);
    }
    return 1;
}

// An absent option is a success that leaves *ms alone, so the default in the command's struct
// stands.
int read_time(const ReadOptions& read, const char* name, uint32_t* ms, std::string* error) {
    const std::string* value = read.value_of(name);
    if (value == nullptr) return 1;
    std::string why;
    if (!capture::parse_seconds(value->c_str(), ms, &why)) {
        return refuse(error, std::string(name) + ": " + why);
    }
    return 1;
}

int read_rate(const ReadOptions& read, FrameRate* rate, std::string* error) {
    const std::string* value = read.value_of("--fps");
    if (value == nullptr) return 1;
    std::string why;
    if (!capture::parse_frame_rate(value->c_str(), rate, &why)) {
        return refuse(error, "--fps: " + why);
    }
    return 1;
}

// Wants exactly `wanted` arguments. When there are too many, the one at index `wanted` is the
// first surplus one: with 1 wanted, "a.mp4 b.mp4" is refused over "b.mp4".
int check_positional(const ReadOptions& read, size_t wanted, const char* what, std::string* error) {
    if (read.positional.size() < wanted) return refuse(error, std::string("missing ") + what);
    if (read.positional.size() > wanted) {
        return refuse(error, "unexpected argument \"" + read.positional[wanted] + "\"");
    }
    for (const std::string& arg : read.positional) {
        // read_options() lets an empty argument through as positional, so it has to be caught
        // here.
        if (arg.empty()) return refuse(error, "an empty argument");
    }
    return 1;
}

// The end itself is refused, since no frame starts there: with 138 s, 137.999 passes and 138 does
// not.
int check_start(uint32_t from_ms, std::string* error) {
    if (from_ms >= PRESENTATION_MS) {
        return refuse(error, "--from " + seconds_text(from_ms) + " is not before the end (" +
                                 seconds_text(PRESENTATION_MS) + " s)");
    }
    return 1;
}

// The player has no command word, so a positional argument can only be a wrong one. "vorlune
// --window capture" also ends here, because the command is looked for in argv[1] alone.
int parse_play(int argc, const char* const* argv, CommandLine* line, std::string* error) {
    ReadOptions read;
    if (!read_options(argc, argv, 1, "", {{"--window", false}, {"--from", true}}, &read, error))
        return 0;
    if (!read.positional.empty()) {
        return refuse(error, "unknown command \"" + read.positional[0] + "\"");
    }
    line->kind = CommandKind::play;
    line->play.windowed = read.has("--window");
    if (!read_time(read, "--from", &line->play.from_ms, error)) return 0;
    return check_start(line->play.from_ms, error);
}

int parse_capture(int argc, const char* const* argv, CommandLine* line, std::string* error) {
    ReadOptions read;
    if (!read_options(argc, argv, 2, "capture",
                      {{"--fps", true}, {"--from", true}, {"--to", true}, {"--jobs", true}}, &read,
                      error)) {
        return 0;
    }
    CaptureCommand& c = line->capture;
    line->kind = CommandKind::capture;
    // The order matters: check_start() needs --from already read, and the chain stops at the first
    // failure so that its message is not overwritten.
    if (!read_rate(read, &c.rate, error) || !read_time(read, "--from", &c.from_ms, error) ||
        !read_time(read, "--to", &c.to_ms, error) || !check_start(c.from_ms, error)) {
        return 0;
    }
    // --to is exclusive, so unlike --from it may equal the end.
    if (c.to_ms > PRESENTATION_MS) {
        return refuse(error, "--to " + seconds_text(c.to_ms) + " is past the end (" +
                                 seconds_text(PRESENTATION_MS) + " s)");
    }
    if (c.from_ms >= c.to_ms) return refuse(error, "--from must be before --to");
    // A span that is not empty can still miss every frame: at 30 fps frames lie about 33 ms apart,
    // so one of 10 ms may fall between two.
    if (capture::frames_between(c.rate, c.from_ms, c.to_ms) == 0) {
        return refuse(error, "no frame at " + capture::format_frame_rate(c.rate) +
                                 " fps is presented from " + seconds_text(c.from_ms) + " to " +
                                 seconds_text(c.to_ms) + " s");
    }
    if (const std::string* jobs = read.value_of("--jobs")) {
        char* end = nullptr;
        const long n = std::strtol(jobs->c_str(), &end, 10);
        // strtol() alone would accept " 4" and "+4", hence the test of the first character; *end
        // catches "4x". A number too large for long comes back as LONG_MAX and fails the upper
        // limit.
        if (jobs->empty() || *end != '\0' || (*jobs)[0] < '0' || (*jobs)[0] > '9' || n < 1 ||
            n > 64) {
            return refuse(error, "--jobs \"" + *jobs + "\": give a whole number from 1 to 64");
        }
        c.jobs = static_cast<int>(n);
    }
    if (!check_positional(read, 1, "the movie to write (OUT.mp4)", error)) return 0;
    c.out = read.positional[0];
    return 1;
}

int parse_still(int argc, const char* const* argv, CommandLine* line, std::string* error) {
    ReadOptions read;
    if (!read_options(argc, argv, 2, "still", {{"--fps", true}}, &read, error)) return 0;
    StillCommand& s = line->still;
    line->kind = CommandKind::still;
    if (!read_rate(read, &s.rate, error)) return 0;
    // Must come before positional[0] and positional[1] are used, as it is what proves they exist.
    if (!check_positional(read, 2, "the moment and the picture to write (SECONDS OUT.png)",
                          error)) {
        return 0;
    }
    std::string why;
    if (!capture::parse_seconds(read.positional[0].c_str(), &s.at_ms, &why)) {
        return refuse(error, why);
    }
    if (s.at_ms >= PRESENTATION_MS) {
        return refuse(error, "the moment " + seconds_text(s.at_ms) + " is not before the end (" +
                                 seconds_text(PRESENTATION_MS) + " s)");
    }
    s.out = read.positional[1];
    return 1;
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, CommandLine* line, std::string* error) {
    *line = CommandLine{};
    // Help wins over any mistake elsewhere on the line, even where it stands as an option's value,
    // as in "--fps --help". After "--" it is an ordinary argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            line->kind = CommandKind::help;
            return 1;
        }
    }
    // Counts only when it stands alone; with anything beside it, it is refused as an unknown
    // option.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        line->kind = CommandKind::version;
        return 1;
    }
    // With no arguments this is empty and matches no command, so the player starts with its
    // defaults.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "capture") return parse_capture(argc, argv, line, error);
    if (command == "still") return parse_still(argc, argv, line, error);
    if (command == "timedemo") {
        line->kind = CommandKind::timedemo;
        if (argc > 2) return refuse(error, std::string("timedemo takes no argument: ") + argv[2]);
        return 1;
    }
    return parse_play(argc, argv, line, error);
}

// Goes to stdout for --help and to stderr after a refused command line. The 138 s is typed in
// rather than taken from PRESENTATION_MS, so the two have to be changed together.
const char* usage_text() {
    return "usage: vorlune [--window] [--from S]\n"
           "       vorlune capture [--fps RATE] [--from S] [--to S] [--jobs N] OUT.mp4\n"
           "       vorlune still [--fps RATE] SECONDS OUT.png\n"
           "       vorlune timedemo\n"
           "       vorlune --help | --version\n"
           "\n"
           "Plays the presentation (138 s after loading), or renders it offline:\n"
           "  --window       play in a resizable 640 x 480 window instead of covering the desktop\n"
           "  --from S       start S seconds into the presentation (0 to 138, e.g. 62.5)\n"
           "  capture        the presentation as an MP4 movie (H.264 640 x 480, AAC stereo)\n"
           "    --fps RATE   frames per second: N or N/D, e.g. 30, 50, 60 (the default),\n"
           "                 60000/1001\n"
           "    --to S       end before S seconds (138, the end, by default)\n"
           "    --jobs N     drawing processes (default: from the number of cores)\n"
           "  still          the frame on screen at SECONDS as a PNG (at --fps, 60 by default)\n"
           "  timedemo       the whole presentation at 60 fps steps as fast as it draws, then\n"
           "                 frame times per scene\n"
           "\n"
           "Times are presentation seconds, counted from the first scene (loading takes none).\n"
           "The offline commands need no display and no sound device.\n"
           "Exit codes: 0 done, 1 a failure (nothing half-written is left), 2 a usage error.\n";
}

// Carries its own newline, as main() prints it with fputs(), which adds none.
const char* version_text() {
    return "vorlune 0.1\n";
}

}  // namespace vorlune
