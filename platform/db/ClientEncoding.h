#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <optional>

// Text conversion between UTF-16 and a connection's client encoding, named as PostgreSQL names it.
// UTF8, LATIN1, WIN1252 and SQL_ASCII (taken as Latin-1) are converted here; the other
// single-byte and East Asian encodings go through the system's converters where it has them.
class ClientTextCodec {
public:
    // Throws EDatabaseError when the encoding cannot be converted on this system.
    explicit ClientTextCodec(const QString& encodingName = QStringLiteral("UTF8"));

    QString Decode(const char* data, qsizetype length) const;
    QString Decode(const QByteArray& bytes) const { return Decode(bytes.constData(), bytes.size()); }
    // A character that the encoding lacks becomes '?'.
    QByteArray Encode(const QString& text) const;

private:
    enum class Kind {
        Utf8,
        Latin1,
        Windows1252,
        System,
    };

    QString m_name;
    Kind m_kind = Kind::Utf8;
    QByteArray m_systemName;
};
