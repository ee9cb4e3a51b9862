#include "platform/ui/WindowsMetrics.h"

#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QRawFont>

namespace {

quint16 BigEndian16(const QByteArray& table, int offset)
{
    return static_cast<quint16>((static_cast<quint8>(table[offset]) << 8)
                                | static_cast<quint8>(table[offset + 1]));
}

} // namespace

int WindowsLineHeight(const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray head = raw.isValid() ? raw.fontTable("head") : QByteArray();
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    // unitsPerEm at 18 in 'head'; usWinAscent and usWinDescent at 74 and 76 in 'OS/2'.
    const int unitsPerEm = head.size() >= 20 ? BigEndian16(head, 18) : 0;
    if (unitsPerEm == 0 || os2.size() < 78)
        return QFontMetrics(font).height();
    const qreal scale = raw.pixelSize() / unitsPerEm;
    return qRound(BigEndian16(os2, 74) * scale) + qRound(BigEndian16(os2, 76) * scale);
}
