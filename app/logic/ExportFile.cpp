#include "app/logic/ExportFile.h"

#include "platform/core/Windows1252.h"
#include "platform/db/TDataSet.h"
#include "platform/fs/FileSystem.h"

#include <QDate>
#include <QDateTime>
#include <QHash>

#include <cerrno>

namespace {

bool IsNull(const QVariant& value)
{
    return !value.isValid() || value.isNull();
}

EVariantTypeCastError CastError(const QVariant& value, const char* target)
{
    const QString source = IsNull(value) ? QStringLiteral("Null") : QString::fromLatin1(value.typeName());
    return EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                     .arg(source, QLatin1String(target)));
}

QDate DayOf(const QVariant& value)
{
    // A date variant holds a floating-point day number, hence "Double" in the message.
    if (value.typeId() == QMetaType::QDate)
        return value.toDate();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().date();
    const QDate converted = IsNull(value) ? QDate() : value.toDate();
    if (!converted.isValid())
        throw CastError(value, "Double");
    return converted;
}

qint64 CountOf(const QVariant& value)
{
    bool ok = false;
    const qint64 count = IsNull(value) ? 0 : value.toLongLong(&ok);
    if (!ok)
        throw CastError(value, "Int64");
    return count;
}

// The code page's byte for a code point, -1 when it has none. The byte 1A is kept from the file:
// it is the substitute that other converters write for what they cannot map, and readers of the
// file take it for an end-of-file mark.
int ByteOf(char32_t c)
{
    return c == 0x1A ? -1 : Windows1252Byte(c);
}

char32_t CodePointAt(const QString& text, qsizetype& i)
{
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    return c.unicode();
}

// A character the code page lacks, with the combining marks that follow it, as one byte: its base
// letter when the canonical decomposition without marks is a single character the code page has.
char Substitute(const QString& cluster)
{
    const QString decomposed = cluster.normalized(QString::NormalizationForm_D);
    char32_t base = 0;
    int letters = 0;
    for (qsizetype i = 0; i < decomposed.size();) {
        const char32_t c = CodePointAt(decomposed, i);
        if (!QChar::isMark(c)) {
            base = c;
            ++letters;
        }
    }
    const int byte = letters == 1 ? ByteOf(base) : -1;
    return byte < 0 ? '?' : char(byte);
}

// Below U+0300 nothing combines and nothing decomposes canonically, so such a text is composed
// already; the export's rows nearly always are.
bool NeedsComposing(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x300)
            return true;
    }
    return false;
}

} // namespace

namespace {

// The day texts of one export: a month's result repeats the same few days on every line, and
// formatting a date costs more than the rest of its line.
class DayTexts {
public:
    explicit DayTexts(const QString& format) : m_format(format) {}

    const QString& Of(const QDate& day)
    {
        if (m_texts.size() >= 4096)
            m_texts.clear();
        auto found = m_texts.find(day.toJulianDay());
        if (found == m_texts.end())
            found = m_texts.insert(day.toJulianDay(), day.toString(m_format));
        return found.value();
    }

private:
    QString m_format;
    QHash<qint64, QString> m_texts;
};

// A CR or LF inside a name would end its line early, so that one database value could forge rows
// of the published file: each is written as a blank. Every other character stays, ';' included.
void AppendField(QString& line, const QVariant& value)
{
    const qsizetype start = line.size();
    line += value.toString();
    for (qsizetype i = start; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\r') || line[i] == QLatin1Char('\n'))
            line[i] = QLatin1Char(' ');
    }
}

// MakeExportLine into line, which is emptied first.
void FormLine(QString& line, DayTexts& dayTexts, const QVariant& day, const QVariant& team,
              const QVariant& professional, const QVariant& count)
{
    line.resize(0);
    line += dayTexts.Of(DayOf(day));
    line += QLatin1Char(';');
    // A null name does not fail at once: it makes the whole line null, and a null count found after
    // it is the failure that is reported.
    const bool nullLine = IsNull(team) || IsNull(professional);
    if (!nullLine) {
        AppendField(line, team);
        line += QLatin1Char(';');
        AppendField(line, professional);
        line += QLatin1Char(';');
    }
    const qint64 number = CountOf(count);
    if (nullLine)
        throw CastError(QVariant(), "OleStr");
    line += QString::number(number);
}

} // namespace

QString MakeExportLine(const QVariant& day, const QVariant& team, const QVariant& professional,
                       const QVariant& count, const QString& shortDateFormat)
{
    DayTexts dayTexts(shortDateFormat);
    QString line;
    FormLine(line, dayTexts, day, team, professional, count);
    return line;
}

void AppendWindows1252(const QString& original, QByteArray& out)
{
    const QString text = NeedsComposing(original) ? original.normalized(QString::NormalizationForm_C) : original;
    const qsizetype size = text.size();
    // Never more bytes than UTF-16 units: written in place, then cut to what was written.
    const qsizetype oldSize = out.size();
    out.resize(oldSize + size);
    char* const begin = out.data() + oldSize;
    char* p = begin;
    for (qsizetype i = 0; i < size;) {
        const char16_t unit = text[i].unicode();
        // ASCII and Latin-1 are their own bytes. Nothing below U+0300 is a combining mark, so a
        // following unit below it ends the character.
        const bool latin1 = unit < 0x80 ? unit != 0x1A : unit >= 0xA0 && unit <= 0xFF;
        if (latin1 && (i + 1 == size || text[i + 1].unicode() < 0x300)) {
            *p++ = char(unit);
            ++i;
            continue;
        }
        const qsizetype start = i;
        const char32_t c = CodePointAt(text, i);
        qsizetype end = i;
        while (end < size) {
            qsizetype next = end;
            if (!QChar::isMark(CodePointAt(text, next)))
                break;
            end = next;
        }
        const int byte = ByteOf(c);
        if (byte >= 0 && end == i && !QChar::isMark(c))
            *p++ = char(byte);
        else
            *p++ = Substitute(text.mid(start, end - start));
        i = end;
    }
    out.resize(oldSize + (p - begin));
}

QByteArray ToWindows1252(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    AppendWindows1252(text, out);
    return out;
}

bool DataSetRowSource::Eof() const
{
    return m_dataSet.Eof();
}

QVariant DataSetRowSource::FieldValues(const QString& field) const
{
    // A dataset finds a column by comparing names without regard to case, which costs more than
    // reading the value; the walk asks for the same four names on every row.
    if (m_dataSet.Active()) {
        for (const auto& [name, index] : m_columns) {
            if (name == field)
                return m_dataSet.Value(m_dataSet.RecNo(), index);
        }
        const int index = m_dataSet.FieldIndex(field);
        if (index >= 0)
            m_columns.emplace_back(field, index);
    }
    // The dataset's own call for the first time and for what it must refuse: its messages stand.
    return m_dataSet.FieldValues(field);
}

void DataSetRowSource::Next()
{
    m_dataSet.Next();
}

namespace {

// Large enough that a write carries many lines, small enough that the file grows during the walk.
constexpr qsizetype WriteBufferSize = 16 * 1024;

[[noreturn]] void ThrowDeviceError(const QIODevice& device)
{
    const auto* file = dynamic_cast<const SystemFile*>(&device);
    throw InOutError(file && file->SystemError() != 0 ? file->SystemError() : EIO);
}

} // namespace

ExportLineWriter::ExportLineWriter(QIODevice& device) : m_device(device)
{
    m_buffer.reserve(WriteBufferSize + 256);
}

void ExportLineWriter::WriteLine(const QString& line)
{
    AppendWindows1252(line, m_buffer);
    m_buffer.append("\r\n", 2);
    if (m_buffer.size() >= WriteBufferSize)
        Flush();
}

void ExportLineWriter::Flush()
{
    const char* data = m_buffer.constData();
    const qint64 size = m_buffer.size();
    for (qint64 done = 0; done < size;) {
        const qint64 written = m_device.write(data + done, size - done);
        if (written <= 0)
            ThrowDeviceError(m_device);
        done += written;
        m_written += written;
    }
    m_buffer.resize(0);
}

ExportCounts WriteExportLines(RowSource& rows, QIODevice& device, const QString& shortDateFormat)
{
    static const QString dateField = QStringLiteral("date");
    static const QString teamField = QStringLiteral("no_equipe");
    static const QString professionalField = QStringLiteral("no_pessoa_fisica");
    static const QString countField = QStringLiteral("count");

    ExportLineWriter writer(device);
    DayTexts dayTexts(shortDateFormat);
    QString line;
    qint64 written = 0;
    while (!rows.Eof()) {
        // Read in the row's column order, so that of two missing columns the first is reported.
        const QVariant day = rows.FieldValues(dateField);
        const QVariant team = rows.FieldValues(teamField);
        const QVariant professional = rows.FieldValues(professionalField);
        const QVariant count = rows.FieldValues(countField);
        FormLine(line, dayTexts, day, team, professional, count);
        writer.WriteLine(line);
        ++written;
        rows.Next();
    }
    writer.Flush();
    return ExportCounts{written, writer.Written(), {}};
}

ExportCounts WriteExportFile(RowSource& rows, const QString& fileName, const QString& shortDateFormat)
{
    ExportCounts counts;
    const FileIdentity file =
        ReplaceFileContent(fileName, [&](QIODevice& device) { counts = WriteExportLines(rows, device, shortDateFormat); });
    counts.file = file;
    return counts;
}
