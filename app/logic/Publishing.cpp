/*
 * Makes the name under which a report is uploaded, the viewer link for that name, and the calls
 * that store or delete the file. Names come from a replaceable identifier source, and upload and
 * withdrawal share one folder, so a name is enough to find the file again.
 */
#include "app/logic/Publishing.h"

#include <QUuid>

namespace {

// Returned by reference so that ScopedGuidSource can swap the source in place; every later
// MakeUploadName then uses the replacement.
GuidSource& CurrentGuidSource()
{
    static GuidSource source = CreateGUID;
    return source;
}

QString Hex(quint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString GUIDToString(const TGUID& guid)
{
    QString text = QLatin1Char('{') + Hex(guid.D1, 8) + QLatin1Char('-') + Hex(guid.D2, 4)
        + QLatin1Char('-') + Hex(guid.D3, 4) + QLatin1Char('-');
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are split two and six, which gives the groups of 4 and 12 digits.
        if (i == 2)
            text += QLatin1Char('-');
        text += Hex(guid.D4[i], 2);
    }
    return text + QLatin1Char('}');
}

QString UploadNameOf(const TGUID& guid)
{
    QString name = GUIDToString(guid);
    name.remove(name.indexOf(QLatin1Char('{')), 1);
    name.remove(name.indexOf(QLatin1Char('}')), 1);
    return name;
}

std::optional<TGUID> CreateGUID()
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull())
        return std::nullopt;
    TGUID guid;
    guid.D1 = uuid.data1;
    guid.D2 = uuid.data2;
    guid.D3 = uuid.data3;
    for (int i = 0; i < 8; ++i)
        guid.D4[i] = uuid.data4[i];
    return guid;
}

ScopedGuidSource::ScopedGuidSource(GuidSource source)
    : ScopedReplacement(CurrentGuidSource(), std::move(source))
{
}

QString MakeUploadName()
{
    const std::optional<TGUID> guid = CurrentGuidSource()();
    return guid ? UploadNameOf(*guid) : QString();
}

QString MakeViewerLink(const QString& viewerAddress, const QString& name)
{
    // Nothing is escaped here; names from UploadNameOf hold only hexadecimal digits and dashes.
    return viewerAddress + QStringLiteral("?f=") + name;
}

void WithdrawReport(Publisher& publisher, const QString& name)
{
    publisher.Withdraw(UploadDirectory, name);
}

void UploadReport(Publisher& publisher, const QString& localFile, const QString& name,
                  const std::optional<FileIdentity>& written, const Publisher::TransferProgress& progress)
{
    publisher.Upload(localFile, UploadDirectory, name, written, progress);
}
