/*
 * Runs posted jobs one by one on a private thread and returns their endings through the owner's
 * event loop. A job moves from m_queue to the worker, then its done moves to m_finished, and a
 * queued call takes it from there.
 */
#include "platform/core/WorkerThread.h"

#include <QThread>

WorkerThread::WorkerThread() : m_thread(QThread::create([this] { RunJobs(); }))
{
    m_thread->setObjectName(QStringLiteral("worker"));
    // Started last, when every member that RunJobs uses exists.
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    Stop();
}

void WorkerThread::Post(std::function<void()> work, std::function<void()> done)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(Job{std::move(work), std::move(done)});
    }
    // Cannot come too late: DeliverDone, which counts down, runs from this same thread's event
    // loop.
    ++m_pending;
    m_wake.notify_one();
}

void WorkerThread::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_one();
    m_thread->wait();
    // The thread's last touch of the jobs' objects happened before it took the lock for the last
    // time; taking it here makes that visible to this thread.
    const std::lock_guard lock(m_mutex);
    // Deliveries already queued then find nothing and return.
    m_finished.clear();
    m_pending = 0;
}

void WorkerThread::RunJobs()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // An exception leaving the thread would end the program; done still follows.
        try {
            job.work();
        } catch (...) {
        }
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_finished.push_back(std::move(job.done));
        }
        QMetaObject::invokeMethod(
            this, [this] { DeliverDone(); }, Qt::QueuedConnection);
    }
}

void WorkerThread::DeliverDone()
{
    std::function<void()> done;
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished.empty()) // dropped by Stop
            return;
        done = std::move(m_finished.front());
        m_finished.pop_front();
    }
    // Counted down before done runs, so a done that posts again keeps the count above 0 and holds
    // back m_onIdle.
    --m_pending;
    if (done)
        done();
    if (m_pending == 0 && m_onIdle)
        m_onIdle();
}
