/*
 * Draws a span of frames in forked processes and hands them to the caller in order. The caller
 * maps one shared block, forks the workers, then walks the ranges from first to last. Each worker
 * claims the next free range from a shared counter, writes its number as the owner, and draws into
 * its own ring, where two semaphores count filled and free slots. The caller looks up a range's
 * owner, takes the frames from that ring and gives the slots back. Each way out of the forked path
 * ends the workers before the memory is unmapped.
 */
#include "demo/render_pool.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "capture/frame_format.h"
#include "demo/offline.h"
#include "demo/timeline.h"

namespace vorlune {

namespace {

using capture::CAPTURE_FRAME_BYTES;

// Frames waiting in the rings at most, all workers together: about 750 MB. A worker's ring
// holds a whole range, so that it can finish one while the caller still takes an earlier one.
constexpr uint32_t POOL_FRAMES = 640;
constexpr uint32_t MIN_RING = 16;
constexpr uint32_t MAX_RING = 96;

// One worker's side of the shared memory.
struct Channel {
    sem_t filled;  // frames in the ring
    sem_t empty;   // free slots
    // Set after `error` is written, so whoever reads 1 here can read the text.
    std::atomic<int32_t> failed;
    char error[480];
};

struct Shared {
    // The next range nobody has claimed; it runs past range_count when the workers find nothing
    // left.
    std::atomic<uint32_t> next_range;
    uint32_t range_count;
};

// The layout of the one shared mapping, made before the fork.
struct Pool {
    void* memory = MAP_FAILED;
    size_t size = 0;
    Shared* shared = nullptr;
    std::atomic<int32_t>* owners = nullptr;  // per range: the worker that claimed it, or -1
    Channel* channels = nullptr;
    uint32_t* slot_frames = nullptr;  // per worker and slot: the frame it holds
    uint8_t* slots = nullptr;
    uint32_t ring = 0;
    int workers = 0;
};

// Rounds n up to a multiple of `to`: 70 with 64 gives 128.
size_t round_up(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// Lays the parts out one after another in a single mapping, each offset a multiple of 64 so that
// the atomics and semaphores are aligned. After false the caller still calls unmap_pool.
bool map_pool(Pool* pool, int workers, uint32_t ring, uint32_t ranges) {
    const size_t header = round_up(sizeof(Shared), 64);
    const size_t owners = round_up(sizeof(std::atomic<int32_t>) * ranges, 64);
    const size_t channels = round_up(sizeof(Channel) * static_cast<size_t>(workers), 64);
    const size_t slot_frames = round_up(sizeof(uint32_t) * workers * ring, 4096);
    const size_t slots = CAPTURE_FRAME_BYTES * workers * ring;
    pool->size = header + owners + channels + slot_frames + slots;
    // Shared and anonymous: the forked workers see the same pages at the same addresses, so the
    // pointers in Pool hold in each process.
    pool->memory =
        mmap(nullptr, pool->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pool->memory == MAP_FAILED) return false;
    auto* base = static_cast<uint8_t*>(pool->memory);
    pool->shared = new (base) Shared{};
    pool->shared->range_count = ranges;
    pool->owners = reinterpret_cast<std::atomic<int32_t>*>(base + header);
    for (uint32_t i = 0; i < ranges; ++i)
        new (&pool->owners[i]) std::atomic<int32_t>(-1);
    pool->channels = reinterpret_cast<Channel*>(base + header + owners);
    for (int w = 0; w < workers; ++w) {
        Channel* channel = new (&pool->channels[w]) Channel{};
        // The second argument, 1, lets the semaphore work between processes. A ring starts with no
        // filled slots and all of them free.
        if (sem_init(&channel->filled, 1, 0) != 0 || sem_init(&channel->empty, 1, ring) != 0)
            return false;
    }
    pool->slot_frames = reinterpret_cast<uint32_t*>(base + header + owners + channels);
    pool->slots = base + header + owners + channels + slot_frames;
    pool->ring = ring;
    // Set only when every semaphore exists. After a failed sem_init it is still 0, so unmap_pool
    // destroys none and just unmaps.
    pool->workers = workers;
    return true;
}

void unmap_pool(Pool* pool) {
    if (pool->memory == MAP_FAILED) return;
    for (int w = 0; w < pool->workers; ++w) {
        sem_destroy(&pool->channels[w].filled);
        sem_destroy(&pool->channels[w].empty);
    }
    munmap(pool->memory, pool->size);
    pool->memory = MAP_FAILED;
}

// The rings lie end to end: with a ring of 80, slot 5 of worker 2 is buffer 165.
uint8_t* slot(const Pool& pool, int worker, uint32_t index) {
    return pool.slots + CAPTURE_FRAME_BYTES * (static_cast<size_t>(worker) * pool.ring + index);
}

// The order matters: text, then flag, then the post that wakes the caller, which reads them the
// other way round. _exit skips the exit handlers and stdio buffers copied from the caller.
[[noreturn]] void worker_fails(Channel* channel, const std::string& why) {
    std::snprintf(channel->error, sizeof channel->error, "%s", why.c_str());
    channel->failed.store(1);
    sem_post(&channel->filled);  // wakes the caller if it waits for this worker
    _exit(1);
}

[[noreturn]] void run_worker(const Pool& pool, int w, const RenderJob& job,
                             const std::vector<FrameRange>& ranges, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The caller may have died before the prctl took effect, and then no signal would come; a
    // changed parent shows it.
    if (getppid() != parent) _exit(1);
    // Ctrl-C (or a SIGTERM to the group) reaches every process; the caller decides, and ends
    // the workers itself.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    if (job.drawing_threads >= 0) {
        setenv("LP_NUM_THREADS", std::to_string(job.drawing_threads).c_str(), 1);
    }
    // The loading's report of missing files, once for all workers.
    if (w > 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    }
    Channel* channel = &pool.channels[w];
    std::string error;
    if (!open_offline_presentation(&error)) worker_fails(channel, error);
    // Counts on across ranges, as the caller's tail for this worker does, so both reach the same
    // slot for the same frame.
    uint32_t head = 0;
    for (;;) {
        // The atomic add gives each range to exactly one worker, in rising order.
        const uint32_t r = pool.shared->next_range.fetch_add(1);
        if (r >= ranges.size()) break;
        // Published before drawing starts, so the caller can wait on the right ring while the
        // range is still being drawn.
        pool.owners[r].store(w);
        const FrameVisitor put = [&](uint32_t frame) {
            // Blocks while the ring is full; a wait broken by a signal is tried again.
            while (sem_wait(&channel->empty) != 0) {
            }
            const uint32_t index = head % pool.ring;
            read_offline_frame(slot(pool, w, index));
            pool.slot_frames[static_cast<size_t>(w) * pool.ring + index] = frame;
            ++head;
            // Posted only after the pixels and the frame number are in place, since the caller
            // reads both as soon as it wakes.
            sem_post(&channel->filled);
            return true;
        };
        if (!run_offline_frames(job.rate, ranges[r].first, ranges[r].end, put, &error)) {
            worker_fails(channel, error);
        }
    }
    _exit(0);
}

// The caller's own record of a worker, not shared with it.
struct Worker {
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
    uint32_t tail = 0;  // frames taken from its ring
};

std::string ended_how(int status) {
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

// Looks for workers that ended; "" while none failed, else why.
std::string check_workers(const Pool& pool, std::vector<Worker>& workers) {
    for (size_t w = 0; w < workers.size(); ++w) {
        if (pool.channels[w].failed.load()) {
            return std::string("a drawing process failed: ") + pool.channels[w].error;
        }
        // An ended worker has been reaped already and must not be waited for again.
        if (workers[w].exited) continue;
        if (waitpid(workers[w].pid, &workers[w].status, WNOHANG) == workers[w].pid) {
            workers[w].exited = true;
            const int status = workers[w].status;
            // The worker may have failed between the first look at the flag and its exit, and its
            // own text says more than an exit code.
            if (pool.channels[w].failed.load()) {
                return std::string("a drawing process failed: ") + pool.channels[w].error;
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return "a drawing process " + ended_how(status);
            }
        }
    }
    return "";
}

// Kills all before waiting for any, so they end side by side. SIGKILL is needed because the
// workers ignore SIGTERM. Entries never forked keep pid -1 and are skipped: kill(-1) would signal
// every process it may reach.
void end_workers(std::vector<Worker>& workers) {
    for (Worker& worker : workers) {
        if (worker.pid > 0 && !worker.exited) kill(worker.pid, SIGKILL);
    }
    for (Worker& worker : workers) {
        if (worker.pid > 0 && !worker.exited) waitpid(worker.pid, &worker.status, 0);
        worker.exited = true;
    }
}

// The realtime clock is the one sem_timedwait measures against. Nanoseconds past a full second are
// carried: 950 ms plus 100 becomes one second more and 50 ms.
timespec deadline_in_ms(long ms) {
    timespec when{};
    clock_gettime(CLOCK_REALTIME, &when);
    when.tv_nsec += ms * 1000000;
    when.tv_sec += when.tv_nsec / 1000000000;
    when.tv_nsec %= 1000000000;
    return when;
}

// The path without a fork: one buffer is reused for each frame, so the consumer must be done with
// it when it returns.
RenderResult render_here(const RenderJob& job, const FrameConsumer& consume,
                         const std::function<bool()>& stop_requested, std::string* error) {
    if (job.drawing_threads >= 0) {
        setenv("LP_NUM_THREADS", std::to_string(job.drawing_threads).c_str(), 1);
    }
    if (!open_offline_presentation(error)) return RenderResult::failed;
    std::vector<uint8_t> frame(CAPTURE_FRAME_BYTES);
    bool stopped = false;
    const int ok = run_offline_frames(
        job.rate, job.first, job.end,
        [&](uint32_t n) {
            read_offline_frame(frame.data());
            // Noted here because the run's own result does not tell a stop from a full run.
            stopped = !consume(n, frame.data()) || stop_requested();
            return !stopped;
        },
        error);
    close_offline_presentation();
    if (!ok) return RenderResult::failed;
    return stopped ? RenderResult::stopped : RenderResult::done;
}

}  // namespace

PoolShape default_pool_shape(int cores) {
    cores = std::max(cores, 1);
    // Below four cores one process draws with the environment's thread setting. Otherwise half the
    // cores draw, one thread each: 12 cores give 6 processes, 64 give the limit of 16.
    if (cores < 4) return PoolShape{1, -1};
    return PoolShape{std::min(cores / 2, 16), 1};
}

RenderResult render_frames(const RenderJob& job, const FrameConsumer& consume,
                           const std::function<bool()>& stop_requested, std::string* error) {
    if (job.processes <= 1) return render_here(job, consume, stop_requested, error);

    // 8 processes get 80 slots each; 4 would get 160 and are held to 96; 64 would get 10 and are
    // raised to 16.
    const uint32_t ring =
        std::clamp(POOL_FRAMES / static_cast<uint32_t>(job.processes), MIN_RING, MAX_RING);
    // No range is longer than a ring, so a worker can finish one without the caller taking a
    // frame.
    const std::vector<FrameRange> ranges = split_frames(job.rate, job.first, job.end, ring);
    const int count = std::min(job.processes, static_cast<int>(ranges.size()));
    Pool pool;
    if (!map_pool(&pool, count, ring, static_cast<uint32_t>(ranges.size()))) {
        *error =
            std::string("cannot share memory with the drawing processes: ") + std::strerror(errno);
        unmap_pool(&pool);
        return RenderResult::failed;
    }
    // Text still buffered would be copied into each child and could be written again there.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<Worker> workers(static_cast<size_t>(count));
    const pid_t parent = getpid();
    for (int w = 0; w < count; ++w) {
        const pid_t pid = fork();
        // run_worker does not return, so a child never goes on to fork in this loop.
        if (pid == 0) run_worker(pool, w, job, ranges, parent);
        if (pid < 0) {
            *error = std::string("cannot start a drawing process: ") + std::strerror(errno);
            end_workers(workers);
            unmap_pool(&pool);
            return RenderResult::failed;
        }
        workers[static_cast<size_t>(w)].pid = pid;
    }

    RenderResult result = RenderResult::done;
    std::string why;
    for (size_t r = 0; r < ranges.size() && result == RenderResult::done; ++r) {
        int32_t owner = -1;
        // Waits for a worker to claim the range, looking each millisecond for a stop or a failure.
        // If both come, the failure wins.
        while ((owner = pool.owners[r].load()) < 0 && result == RenderResult::done) {
            if (stop_requested()) result = RenderResult::stopped;
            why = check_workers(pool, workers);
            if (!why.empty()) result = RenderResult::failed;
            if (result == RenderResult::done) usleep(1000);
        }
        for (uint32_t frame = ranges[r].first;
             frame < ranges[r].end && result == RenderResult::done; ++frame) {
            Worker& worker = workers[static_cast<size_t>(owner)];
            Channel& channel = pool.channels[owner];
            for (;;) {
                const timespec deadline = deadline_in_ms(100);
                // The timeout lets the caller notice a stop request, or a worker that died without
                // posting.
                if (sem_timedwait(&channel.filled, &deadline) == 0) break;
                if (stop_requested()) result = RenderResult::stopped;
                why = check_workers(pool, workers);
                if (!why.empty()) result = RenderResult::failed;
                if (result != RenderResult::done) break;
            }
            if (result != RenderResult::done) break;
            // The post may be the wake-up from worker_fails with no frame behind it, so the flag
            // is read before the slot.
            if (channel.failed.load()) {
                why = std::string("a drawing process failed: ") + channel.error;
                result = RenderResult::failed;
                break;
            }
            const uint32_t index = worker.tail % pool.ring;
            const uint32_t held = pool.slot_frames[static_cast<size_t>(owner) * pool.ring + index];
            // Guards the order: a worker claims ranges in rising order, so the oldest frame in its
            // ring must be the one due now.
            if (held != frame) {
                why = "a drawing process handed over frame " + std::to_string(held) +
                      " for frame " + std::to_string(frame);
                result = RenderResult::failed;
                break;
            }
            if (!consume(frame, slot(pool, owner, index)) || stop_requested()) {
                result = RenderResult::stopped;
            }
            ++worker.tail;
            // The slot is free for overwriting from here on, so the consumer must not keep the
            // pointer.
            sem_post(&channel.empty);
        }
    }
    // All frames are taken, so the workers find no range left and exit by themselves; end_workers
    // then has nothing to kill.
    if (result == RenderResult::done) {
        for (Worker& worker : workers) {
            if (!worker.exited) waitpid(worker.pid, &worker.status, 0);
            worker.exited = true;
        }
    }
    end_workers(workers);
    unmap_pool(&pool);
    if (result == RenderResult::failed) *error = why;
    return result;
}

}  // namespace vorlune
