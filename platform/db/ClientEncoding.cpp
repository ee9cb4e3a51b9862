/*
 * Converts text between UTF-16 and a database client encoding. The constructor picks a kind from
 * the encoding's name, and both conversion directions switch on that kind. Three kinds are
 * converted in place; the fourth leaves the switch and builds a CodePageConverter for each call
 * from the stored system name. The conversions are const, so a codec keeps the encoding it was
 * constructed with.
 */
#include "platform/db/ClientEncoding.h"

#include "platform/core/CodePage.h"
#include "platform/core/Windows1252.h"
#include "platform/db/DatabaseError.h"

#include <utility>

namespace {

char EncodeWindows1252(char16_t c)
{
    const int byte = Windows1252Byte(c);
    // Where char is signed, a byte such as 0x80 becomes -128 here; its bits are unchanged.
    return byte < 0 ? '?' : static_cast<char>(byte);
}

// PostgreSQL's names for the encodings the system's converters know under another name.
QByteArray SystemName(const QString& pgName)
{
    // clang-format off
    static const std::pair<const char*, const char*> names[] = {
        {"LATIN2", "ISO-8859-2"},   {"LATIN3", "ISO-8859-3"},   {"LATIN4", "ISO-8859-4"},
        {"LATIN5", "ISO-8859-9"},   {"LATIN6", "ISO-8859-10"},  {"LATIN7", "ISO-8859-13"},
        {"LATIN8", "ISO-8859-14"},  {"LATIN9", "ISO-8859-15"},  {"LATIN10", "ISO-8859-16"},
        {"ISO_8859_5", "ISO-8859-5"}, {"ISO_8859_6", "ISO-8859-6"}, {"ISO_8859_7", "ISO-8859-7"},
        {"ISO_8859_8", "ISO-8859-8"}, {"KOI8R", "KOI8-R"},      {"KOI8U", "KOI8-U"},
        {"WIN866", "IBM866"},       {"WIN874", "windows-874"},  {"WIN1250", "windows-1250"},
        {"WIN1251", "windows-1251"}, {"WIN1253", "windows-1253"}, {"WIN1254", "windows-1254"},
        {"WIN1255", "windows-1255"}, {"WIN1256", "windows-1256"}, {"WIN1257", "windows-1257"},
        {"WIN1258", "windows-1258"}, {"EUC_JP", "EUC-JP"},      {"EUC_KR", "EUC-KR"},
        {"EUC_CN", "GB2312"},       {"SJIS", "Shift_JIS"},      {"BIG5", "Big5"},
        {"GBK", "GBK"},             {"GB18030", "GB18030"},     {"UHC", "windows-949"},
    };
    // clang-format on
    for (const auto& [pg, system] : names) {
        // The match is exact and case-sensitive: "WIN1250" is found, "win1250" is not.
        if (pgName == QLatin1String(pg))
            return system;
    }
    // An unlisted name gives an empty array; the constructor's validity check then decides.
    return {};
}

} // namespace

ClientTextCodec::ClientTextCodec(const QString& encodingName) : m_name(encodingName)
{
    if (m_name == QLatin1String("UTF8")) {
        m_kind = Kind::Utf8;
    } else if (m_name == QLatin1String("LATIN1") || m_name == QLatin1String("SQL_ASCII")) {
        // SQL_ASCII hands over the stored bytes unconverted; read as Latin-1, every byte keeps
        // its value both ways.
        m_kind = Kind::Latin1;
    } else if (m_name == QLatin1String("WIN1252")) {
        m_kind = Kind::Windows1252;
    } else {
        m_kind = Kind::System;
        m_systemName = SystemName(m_name);
        // Tested on a temporary converter, so an unusable encoding fails at construction and not
        // at the first Decode or Encode. PgConnection's constructor relies on this to finish its
        // connection and rethrow.
        if (!CodePageConverter(m_systemName).IsValid())
            throw EDatabaseError(
                QStringLiteral("The client encoding %1 cannot be converted").arg(m_name));
    }
}

QString ClientTextCodec::Decode(const char* data, qsizetype length) const
{
    switch (m_kind) {
    case Kind::Utf8:
        return QString::fromUtf8(data, length);
    case Kind::Latin1:
        return QString::fromLatin1(data, length);
    case Kind::Windows1252: {
        // One byte gives exactly one UTF-16 unit, so the loop must fill all length positions of
        // this uninitialized buffer.
        QString text(length, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < length; ++i) {
            // Without the unsigned cast, 0xE9 would arrive as -23 instead of 233 where char is
            // signed.
            const auto byte = static_cast<unsigned char>(data[i]);
            out[i] = Windows1252Char(byte);
        }
        return text;
    }
    case Kind::System:
        break;
    }
    return CodePageConverter(m_systemName).Decode(QByteArrayView(data, length));
}

QByteArray ClientTextCodec::Encode(const QString& text) const
{
    switch (m_kind) {
    case Kind::Utf8:
        return text.toUtf8();
    case Kind::Latin1:
        return text.toLatin1();
    case Kind::Windows1252: {
        QByteArray bytes(text.size(), Qt::Uninitialized);
        // Runs per UTF-16 unit: a character stored as a surrogate pair takes two passes and yields
        // two bytes.
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes[i] = EncodeWindows1252(text[i].unicode());
        return bytes;
    }
    case Kind::System:
        break;
    }
    return CodePageConverter(m_systemName).Encode(text);
}
