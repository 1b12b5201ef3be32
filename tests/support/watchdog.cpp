// The test watchdog; see watchdog.h.
#include "support/watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlune::testing {

namespace {

// A fault (the guard pages of the decoder tests) ends the program without a word of which case
// it was in, so the case's name is kept where a signal handler can write it: a handler may not
// lock or allocate.
char fault_message[600];
size_t fault_message_size = 0;
struct sigaction previous_segv;
struct sigaction previous_bus;

void name_the_faulting_case(int signal) {
    [[maybe_unused]] const ssize_t written = write(2, fault_message, fault_message_size);
    // The instruction faults again on return, now into the handler that was there before (a
    // sanitizer's report, or the default end of the program).
    sigaction(signal, signal == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
}

void set_fault_case(const std::string& name) {
    static constexpr char prefix[] = "Watchdog: fault in case: ";
    const size_t room = sizeof fault_message - sizeof prefix;
    const size_t n = std::min(name.size(), room);
    std::memcpy(fault_message, prefix, sizeof prefix - 1);
    std::memcpy(fault_message + sizeof prefix - 1, name.data(), n);
    fault_message[sizeof prefix - 1 + n] = '\n';
    fault_message_size = sizeof prefix + n;
}

}  // namespace

Watchdog::Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {
    set_fault_case("(before the first case)");
    struct sigaction action {};
    action.sa_handler = name_the_faulting_case;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
}

Watchdog::~Watchdog() {
    sigaction(SIGSEGV, &previous_segv, nullptr);
    sigaction(SIGBUS, &previous_bus, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void Watchdog::next_case(std::string name) {
    set_fault_case(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::move(name);
        ++cases_;
    }
    changed_.notify_one();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
        const unsigned long seen = cases_;
        if (!changed_.wait_for(lock, limit_, [&] { return done_ || cases_ != seen; })) {
            // The test's thread is stuck: no failure it could report would ever be seen.
            std::fprintf(stderr, "Watchdog: still running after %lld s: %s\n",
                         static_cast<long long>(limit_.count()), name_.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
}

}  // namespace vorlune::testing
