#include "app/logic/PublicationLog.h"

#include "platform/core/StandardStreams.h"
#include "platform/core/UserFolders.h"
#include "platform/fs/FileSystem.h"

#include <QDir>
#include <QStringList>

#include <cstdlib>

namespace {

QString CleanField(QString field)
{
    for (QChar& c : field) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return field;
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
    return StateFolder(QProcessEnvironment::systemEnvironment()) + QStringLiteral("/publicacoes.tsv");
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
    AppendPrivately(path, PublicationLogLine(record).toUtf8());
}

void RecordPublication(const PublicationRecord& record)
{
    const QString path = PublicationLogPath();
    const auto refused = [&path](const QString& reason) {
        const QString text = QStringLiteral("quellar: a publicação não foi registrada em %1: %2\n")
                                 .arg(QDir::toNativeSeparators(path), reason);
        WriteToStandardError(text);
    };
    try {
        AppendPublication(path, record);
    } catch (const EUnsafeFolder&) {
        refused(QStringLiteral("a pasta é de outro usuário ou outros podem escrever nela"));
    } catch (const EInOutError& error) {
        // The system's own words: this line is read by whoever keeps the machine, and a planted
        // link ("Too many levels of symbolic links") says more than an error number.
        refused(SystemErrorText(error.ErrorCode()));
    }
}
