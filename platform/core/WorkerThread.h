#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// One thread of its own that runs jobs in the order they were posted, and hands each job's ending
// back to the thread that made the worker. What a job hands over crosses under a lock of our own,
// in both directions, so that a race detector sees every hand-over. The objects a job works on
// belong to the worker while the job is posted; the owner touches them again in the job's done.
class WorkerThread : public QObject {
public:
    WorkerThread();
    ~WorkerThread() override;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs work on the worker, then done (if any) on the owner's thread, from its event loop. An
    // exception that leaves work is dropped; work reports its outcome through what it captures.
    void Post(std::function<void()> work, std::function<void()> done = {});

    // Jobs posted whose done has not run yet.
    int Pending() const { return m_pending; }

    // Runs on the owner's thread each time Pending() falls to 0.
    void SetOnIdle(std::function<void()> onIdle) { m_onIdle = std::move(onIdle); }

    // Drops the jobs not yet started, lets the running one end and ends the thread; no done runs
    // afterwards. Whatever the running job waits on must have been interrupted first.
    void Stop();

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };
    void RunJobs();
    void DeliverDone();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;                      // guarded by m_mutex
    std::deque<std::function<void()>> m_finished; // guarded by m_mutex
    bool m_stopping = false;                      // guarded by m_mutex

    std::unique_ptr<QThread> m_thread;
    int m_pending = 0; // the owner's thread only
    std::function<void()> m_onIdle;
};
