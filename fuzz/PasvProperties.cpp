/*
 * Tests the scanner of PASV replies twice: on the raw input, and on a text built around a group
 * whose numbers are known. The expected endpoint is computed straight from the bytes, so it does
 * not depend on the scanner. Both results are compared as descriptions, in which finding no
 * endpoint counts as a result too.
 */
#include "fuzz/Properties.h"

#include "platform/ftp/FtpReply.h"

namespace {

QString Describe(const std::optional<PassiveEndpoint>& endpoint)
{
    if (!endpoint)
        return QStringLiteral("nothing");
    const auto& a = endpoint->Address;
    return QStringLiteral("%1.%2.%3.%4 port %5").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]).arg(endpoint->Port);
}

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString PasvReplyFault(const QByteArray& input)
{
    const std::optional<PassiveEndpoint> scanned = ParsePasvReply(QString::fromUtf8(input));
    if (scanned && scanned->Port == 0)
        return QStringLiteral("port 0 accepted");

    // A shorter input cannot supply the six numbers and the style byte, so it only gets the first
    // scan.
    if (input.size() < 7)
        return {};
    // Servers write the group with or without blanks around the commas and zeros in front.
    const quint8 style = quint8(input[6]);
    QString group;
    for (int n = 0; n < 6; ++n) {
        if (n > 0) {
            group += (style & 1) ? QStringLiteral(" ") : QString();
            group += QLatin1Char(',');
            group += (style & 2) ? QStringLiteral(" \t") : QString();
        }
        group += ((style >> 2) & 1) ? QStringLiteral("00") : QString();
        group += QString::number(quint8(input[n]));
    }
    std::optional<PassiveEndpoint> expected = PassiveEndpoint{};
    for (int n = 0; n < 4; ++n)
        expected->Address[n] = quint8(input[n]);
    // The high byte comes first: 4 and 1 make port 1025.
    expected->Port = quint16(quint8(input[4]) * 256 + quint8(input[5]));
    // Two zero bytes make port 0, which the scan has to refuse, so nothing is expected then.
    if (expected->Port == 0)
        expected.reset();

    const QString rest = QString::fromUtf8(input.mid(7));
    QString before = rest.left(rest.size() / 2);
    before.removeIf(IsAsciiDigit);
    QString after = rest.mid(rest.size() / 2);
    // A digit right behind the group would lengthen its last number, 1 followed by 5 reading as
    // 15. Later digits may stay, as they follow the group.
    if (!after.isEmpty() && IsAsciiDigit(after[0]))
        after.prepend(QLatin1Char(')'));
    const QString text = before + group + after;
    const std::optional<PassiveEndpoint> found = ParsePasvReply(text);
    if (Describe(found) != Describe(expected))
        return QStringLiteral("in \"%1\" the scan found %2, not %3").arg(text, Describe(found), Describe(expected));
    return {};
}
