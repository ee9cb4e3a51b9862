#pragma once

#include "platform/core/Exception.h"
#include "platform/fs/FileSystem.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class TDataSet;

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
    FileIdentity file; // the file written, for the upload to check that it sends that one
};

// Writes one line per row of the source, from its current row until it is past its last, and
// leaves the source on the row that failed when a line cannot be formed.
ExportCounts WriteExportLines(RowSource& rows, QIODevice& device, const QString& shortDateFormat);

// Writes the rows in fileName's place through ReplaceFileContent (platform/fs/FileSystem.h): a
// failure leaves the previous file whole, nothing open and no temporary file behind; a read-only
// file and another user's symbolic link are refused, a device or a pipe is written into as it is.
// The report never lets group or others write it, nor takes the mode of another user's file.
// Throws EInOutError and the errors of the rows.
ExportCounts WriteExportFile(RowSource& rows, const QString& fileName, const QString& shortDateFormat);
