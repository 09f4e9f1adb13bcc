#pragma once
// The files of a folder transfer, several at once.
//
// The walk of a folder (its listings, the directories it makes, the questions about what
// exists) stays on the worker's thread and hands each file to the lanes: a few threads
// that move one file each, all on the entry's SFTP session, so that the requests of many
// files are in flight together instead of one file's after the other's. Over a long round
// trip a folder of small files then costs a few round trips per lane-full of files rather
// than several per file. A file handed over waits for a free lane, so the walk never runs
// far ahead of the transfers.
//
// A lane that ends by the entry's cancel (CancelException, SftpCancelledError) or by an
// error the file's own handling did not catch stops the lanes: the files still waiting are
// dropped, and the walk gets that at its next hand-over or at wait().
#include "client/connection/sftp/sftp_cancel.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orben {

class FileLanes {
public:
    // Threads start as files arrive, up to lanes of them; up to queue files wait for one
    // (0: as many as there are lanes).
    FileLanes(int lanes, const SftpCancel* cancel, std::size_t queue = 0);
    ~FileLanes(); // drops what waits, then waits for the files being moved
    FileLanes(const FileLanes&) = delete;
    FileLanes& operator=(const FileLanes&) = delete;

    // Queues a file; waits while the queue is full. Throws
    // CancelException once the entry is cancelled, or the failure that stopped a lane.
    void run(std::function<void()> file);
    // Waits until every file handed over has ended; then throws as run() does.
    void wait();
    // Which lane the calling thread is (0 for the first), -1 off the lanes.
    [[nodiscard]] static int current_lane();

private:
    void lane();
    void throw_if_stopped(std::unique_lock<std::mutex>& lock);

    const std::size_t m_lanes;
    const std::size_t m_queue;
    const SftpCancel* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_waiting;
    std::vector<std::thread> m_threads;
    std::size_t m_busy = 0;
    bool m_cancelled = false; // a lane ended by the cancel
    bool m_closing = false;
    std::exception_ptr m_failure;
    const SftpCancel::Hook m_wake; // last: a cancel wakes the walk waiting in run() or wait()
};

} // namespace orben
