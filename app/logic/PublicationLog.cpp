#include "app/logic/PublicationLog.h"

#include "app/logic/ExportFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString CleanField(QString field)
{
    for (QChar& c : field) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return field;
}

// mkdir -p with mode 0700 for the folders it makes, as the XDG base directory rules ask.
void MakeFolders(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return;
    if (errno != ENOENT)
        throw InOutError(errno);
    const QString parent = QFileInfo(folder).path();
    if (parent == folder)
        throw InOutError(ENOENT);
    MakeFolders(parent);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw InOutError(errno);
}

// Qt's ISO form prints no offset for a local time and "Z" for UTC; the log always shows "±hh:mm".
QString IsoTimeWithOffset(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString PublicationLogPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/quellar/publicacoes.tsv");
}

QString PublicationLogLine(const PublicationRecord& record)
{
    const QStringList fields{
        IsoTimeWithOffset(record.time),
        record.kind,
        QStringLiteral("%1-%2").arg(record.year).arg(record.month, 2, 10, QLatin1Char('0')),
        QString::number(record.rows),
        QString::number(record.bytes),
        record.name,
        record.link,
    };
    QStringList cleaned;
    for (const QString& field : fields)
        cleaned << CleanField(field);
    return cleaned.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

void AppendPublication(const QString& path, const PublicationRecord& record)
{
    MakeFolders(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw InOutError(errno);
    // One write on an O_APPEND descriptor: lines from the window and a scheduled run at the same
    // moment do not interleave.
    const QByteArray line = PublicationLogLine(record).toUtf8();
    int error = 0;
    if (::fchmod(descriptor, 0600) != 0)
        error = errno;
    else if (const ssize_t written = ::write(descriptor, line.constData(), line.size()); written < 0)
        error = errno;
    else if (written != line.size())
        error = ENOSPC;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw InOutError(error);
}

void RecordPublication(const PublicationRecord& record)
{
    const QString path = PublicationLogPath();
    try {
        AppendPublication(path, record);
    } catch (const EInOutError& error) {
        // The system's own words: this line is read by whoever keeps the machine, and a planted
        // link ("Too many levels of symbolic links") says more than an error number.
        const QString text = QStringLiteral("quellar: a publicação não foi registrada em %1: %2\n")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(error.ErrorCode())));
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
}
