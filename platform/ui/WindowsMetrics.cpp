#include "platform/ui/WindowsMetrics.h"

#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QRawFont>
#include <QString>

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

int WindowsTextWidth(const QFont& font, const QString& text)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray head = raw.isValid() ? raw.fontTable("head") : QByteArray();
    const QByteArray hhea = raw.isValid() ? raw.fontTable("hhea") : QByteArray();
    const QByteArray hmtx = raw.isValid() ? raw.fontTable("hmtx") : QByteArray();
    // unitsPerEm at 18 in 'head'; numberOfHMetrics at 34 in 'hhea'; 'hmtx' holds that many
    // (advance, left side bearing) pairs, and the glyphs after them take the last advance.
    const int unitsPerEm = head.size() >= 20 ? BigEndian16(head, 18) : 0;
    const int metrics = hhea.size() >= 36 ? BigEndian16(hhea, 34) : 0;
    if (unitsPerEm == 0 || metrics == 0 || hmtx.size() < metrics * 4)
        return QFontMetrics(font).horizontalAdvance(text);
    const qreal scale = raw.pixelSize() / unitsPerEm;
    int width = 0;
    for (const quint32 glyph : raw.glyphIndexesForString(text)) {
        const int entry = int(qMin<quint32>(glyph, quint32(metrics - 1)));
        width += qRound(BigEndian16(hmtx, entry * 4) * scale);
    }
    return width;
}
