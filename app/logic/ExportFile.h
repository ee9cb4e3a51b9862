#pragma once

#include "platform/core/Exception.h"
#include "platform/fs/SharedFolder.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class TDataSet;

// A failed file operation; ErrorCode() is the system's error number (errno).
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, QString message) : Exception(std::move(message)), m_errorCode(errorCode) {}
    int ErrorCode() const { return m_errorCode; }

private:
    int m_errorCode;
};

// The error for a system error number (errno): EACCES, EPERM and EROFS give "File access denied",
// ENOSPC "I/O error 112", ENOENT "The specified file was not found", EMFILE and ENFILE "Too many
// open files", any other "I/O error <number>".
EInOutError InOutError(int systemError);

// A value of the wrong type, or a null where a value is needed.
class EVariantTypeCastError : public Exception {
public:
    using Exception::Exception;
};

// One production row as the text of its line, without the line end: the day in shortDateFormat
// (QDate::toString's picture), the team, the professional and the count, joined by ';' with nothing
// quoted; a CR or LF inside the team or the professional is written as a blank. Throws EVariantTypeCastError for a null day (Double), a null count (Int64) and, when the
// count is present, a null team or professional (OleStr).
QString MakeExportLine(const QVariant& day, const QVariant& team, const QVariant& professional,
                       const QVariant& count, const QString& shortDateFormat);

// Appends the text in Windows-1252, one byte per character, after composing it (NFC). A character
// the code page lacks becomes its base letter when dropping its diacritics gives one the code page
// has, else '?'; the byte 1A is never written.
void AppendWindows1252(const QString& text, QByteArray& out);
QByteArray ToWindows1252(const QString& text);

// The rows to export: the current row's values by column name, and the walk to the end.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual bool Eof() const = 0;
    virtual QVariant FieldValues(const QString& field) const = 0;
    virtual void Next() = 0;
};

// The rows of a dataset from its current row on. Column positions are kept from the first row, so
// the dataset must keep its columns while the source lives.
class DataSetRowSource final : public RowSource {
public:
    explicit DataSetRowSource(TDataSet& dataSet) : m_dataSet(dataSet) {}
    bool Eof() const override;
    QVariant FieldValues(const QString& field) const override;
    void Next() override;

private:
    TDataSet& m_dataSet;
    mutable std::vector<std::pair<QString, int>> m_columns;
};

// A file written through its descriptor, so that a failure keeps the system's error number, which
// QFile does not report reliably.
class SystemFile final : public QIODevice {
public:
    // Takes ownership of a descriptor open for writing; the device is open, unbuffered.
    explicit SystemFile(int descriptor);
    ~SystemFile() override;

    bool isSequential() const override { return true; }
    // Writes the file's data through to the disk; false on failure, with SystemError() set.
    bool Sync();
    // Closes the descriptor; a failure sets SystemError().
    void close() override;
    // The error number of the first failed write, sync or close; 0 while none failed.
    int SystemError() const { return m_systemError; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    int m_descriptor;
    int m_systemError = 0;
};

// Writes lines into a device through a small buffer: each line in Windows-1252 followed by CR LF.
// A failed write throws EInOutError with the system's error number when the device is a SystemFile.
class ExportLineWriter {
public:
    explicit ExportLineWriter(QIODevice& device);
    void WriteLine(const QString& line);
    // Hands every buffered byte to the device.
    void Flush();
    // The bytes handed to the device so far.
    qint64 Written() const { return m_written; }

private:
    QIODevice& m_device;
    QByteArray m_buffer;
    qint64 m_written = 0;
};

// How much an export wrote.
struct ExportCounts {
    qint64 rows = 0;
    qint64 bytes = 0;
    FileIdentity file;  // the file written, for the upload to check that it sends that one
};

// Writes one line per row of the source, from its current row until it is past its last, and
// leaves the source on the row that failed when a line cannot be formed.
ExportCounts WriteExportLines(RowSource& rows, QIODevice& device, const QString& shortDateFormat);

// Writes the rows into a new file beside fileName and puts it in fileName's place only once it is
// complete and closed: a failure leaves the previous file whole and nothing open, and no
// temporary file behind (platform/fs/SharedFolder.h). A read-only file is not replaced, nor a
// symbolic link that another user than this one or root owns ("File access denied"). A device or
// a pipe is written into as it is, never replaced; a FIFO without a reader fails at once. Throws
// EInOutError and the errors of the rows.
ExportCounts WriteExportFile(RowSource& rows, const QString& fileName, const QString& shortDateFormat);
