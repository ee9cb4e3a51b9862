#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <functional>

// A device that takes what is written until its limit, then fails every write; onWrite runs
// before each write, so that a test can see when it came.
class FailingDevice final : public QIODevice {
public:
    explicit FailingDevice(qint64 limit, std::function<void()> onWrite = {})
        : m_limit(limit), m_onWrite(std::move(onWrite))
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray received;
    QList<qint64> writeSizes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_onWrite)
            m_onWrite();
        writeSizes << size;
        const qint64 room = qMin(size, m_limit - received.size());
        if (room <= 0)
            return -1;
        received.append(data, room);
        return room;
    }

private:
    qint64 m_limit;
    std::function<void()> m_onWrite;
};
