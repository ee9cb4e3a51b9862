#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The system's converters for the encodings the program does not convert itself, named as IANA
// names them ("windows-1251", "ISO-8859-15", "Shift_JIS"). Qt's own converters on Linux (which
// reach ICU), the Windows code pages (MultiByteToWideChar) on Windows, where Qt alone knows only
// UTF and Latin-1.
class CodePageConverter {
public:
    explicit CodePageConverter(QByteArray name);

    // Whether the system can convert this encoding at all.
    bool IsValid() const;
    QString Decode(QByteArrayView bytes) const;
    // A character that the encoding lacks becomes '?'.
    QByteArray Encode(const QString& text) const;

private:
    QByteArray m_name;
};
