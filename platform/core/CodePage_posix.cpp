/*
 * Converts with Qt's string converters, made anew from the name in each call, so that no state of
 * a partial character carries over to the next text.
 */
#include "platform/core/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

CodePageConverter::CodePageConverter(QByteArray name) : m_name(std::move(name)) {}

bool CodePageConverter::IsValid() const
{
    return !m_name.isEmpty() && QStringDecoder(m_name.constData()).isValid();
}

QString CodePageConverter::Decode(QByteArrayView bytes) const
{
    QStringDecoder decoder(m_name.constData());
    return decoder.decode(bytes);
}

QByteArray CodePageConverter::Encode(const QString& text) const
{
    QStringEncoder encoder(m_name.constData());
    return encoder.encode(text);
}
