#include "platform/core/PeerText.h"

#include <QMutex>
#include <QStringList>

#include <algorithm>

namespace {

QMutex secretsLock;
QStringList secrets; // longest first, so that a secret inside another is not masked half-way

} // namespace

void AddSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    const QMutexLocker lock(&secretsLock);
    if (secrets.contains(secret))
        return;
    const auto place = std::find_if(secrets.begin(), secrets.end(),
                                    [&](const QString& other) { return other.size() < secret.size(); });
    secrets.insert(place, secret);
}

QString CleanPeerText(const QString& text, PeerTextLayout layout)
{
    QString clean = text;
    {
        // Masked before anything else changes, so that a secret holding a control character is
        // still found.
        const QMutexLocker lock(&secretsLock);
        for (const QString& secret : std::as_const(secrets))
            clean.replace(secret, QStringLiteral("***"));
    }
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar c = clean[i];
        if (c.category() != QChar::Other_Control)
            continue;
        const bool lineBreak = c == QLatin1Char('\n') && layout != PeerTextLayout::SingleLine;
        const bool indent = c == QLatin1Char('\t') && layout == PeerTextLayout::IndentedLines && i > 0
            && clean[i - 1] == QLatin1Char('\n');
        if (!lineBreak && !indent)
            clean[i] = QLatin1Char('?');
    }
    return clean;
}
