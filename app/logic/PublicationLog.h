#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The publication log: one line for every report published, from the window or the command, so
// that "which link did we publish for March?" has an answer. The program only appends to it.

// One publication.
struct PublicationRecord {
    QDateTime time; // when the upload ended, in local time
    QString kind;   // the command's name of the kind: visita, individual, odontologia
    int year = 0;
    int month = 0;
    qint64 rows = 0;
    qint64 bytes = 0;
    QString name; // the uploaded file's name
    QString link; // the viewer link
};

// publicacoes.tsv in the state folder of UserFolders.h: $XDG_STATE_HOME/quellar, ~/.local/state/quellar
// when XDG_STATE_HOME is unset, empty or not an absolute path; %LOCALAPPDATA%\Quellar on Windows.
QString PublicationLogPath();

// The record as one line, LF-terminated, its fields separated by tabs: the time in ISO 8601 with
// its offset from UTC ("2026-04-01T06:00:03-03:00"), the kind, year and month as "2018-03", rows,
// bytes, name and link. A control character inside a field becomes '?', so a field cannot end
// the line or add a column.
QString PublicationLogLine(const PublicationRecord& record);

// Appends the record's line to the log at path in one write, creating the file with mode 0600 and
// its folder with 0700; an existing file is set to 0600. A symbolic link in the file's place is
// refused. Throws EInOutError.
void AppendPublication(const QString& path, const PublicationRecord& record);

// AppendPublication to PublicationLogPath(); a failure is a line on standard error naming the
// file and the system's reason, never an exception: the report stays published.
void RecordPublication(const PublicationRecord& record);
