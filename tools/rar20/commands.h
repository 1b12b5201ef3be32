// The rar20 tool's commands. Each takes the arguments after its name and returns the exit
// code: 0 when everything asked for succeeded, 1 when a member failed, 2 for a usage error or a
// file that is not an archive. Messages go to stderr and name the archive and the member.
#pragma once

namespace vorlune::rar20 {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_MEMBER_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Command {
    const char* name;
    const char* synopsis;  // the line for the overall help
    const char* help;      // the command's own --help text
    int (*run)(int argc, char** argv);
};

int run_list(int argc, char** argv);
int run_extract(int argc, char** argv);
int run_test(int argc, char** argv);
int run_pack(int argc, char** argv);

extern const char LIST_HELP[];
extern const char EXTRACT_HELP[];
extern const char TEST_HELP[];
extern const char PACK_HELP[];

}  // namespace vorlune::rar20
