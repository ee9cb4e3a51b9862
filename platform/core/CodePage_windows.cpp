/*
 * Converts between bytes and UTF-16 through the Windows API, after looking up the encoding's name
 * in a fixed table. Each conversion calls the API twice, first without a buffer to learn the
 * length and then to fill a buffer of that size. The object holds only the name, so the lookup is
 * repeated in each call.
 */
#include "platform/core/CodePage.h"

#include <utility>

#include <windows.h>

namespace {

// The Windows code page of each name the database side asks for; 0 for none.
UINT CodePageOf(const QByteArray& name)
{
    // clang-format off
    static const std::pair<const char*, UINT> pages[] = {
        {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},  {"ISO-8859-4", 28594},  {"ISO-8859-5", 28595},
        {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597},  {"ISO-8859-8", 28598},  {"ISO-8859-9", 28599},
        {"ISO-8859-10", 28600}, {"ISO-8859-13", 28603}, {"ISO-8859-14", 28604}, {"ISO-8859-15", 28605},
        {"ISO-8859-16", 28606}, {"KOI8-R", 20866},      {"KOI8-U", 21866},      {"IBM866", 866},
        {"windows-874", 874},   {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1253", 1253},
        {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
        {"windows-1258", 1258}, {"EUC-JP", 20932},      {"EUC-KR", 51949},      {"GB2312", 936},
        {"Shift_JIS", 932},     {"Big5", 950},          {"GBK", 936},           {"GB18030", 54936},
        {"windows-949", 949},
    };
    // clang-format on
    for (const auto& [known, page] : pages) {
        // The comparison is exact, case included: "windows-1251" is found, "Windows-1251" is not.
        if (name == known)
            return page;
    }
    // Zero is also CP_ACP to the API, and Decode and Encode do not test for it, so IsValid has to
    // be asked before converting.
    return 0;
}

} // namespace

CodePageConverter::CodePageConverter(QByteArray name) : m_name(std::move(name)) {}

bool CodePageConverter::IsValid() const
{
    const UINT page = CodePageOf(m_name);
    // A page in the table may still not be installed on this system, hence the second question.
    return page != 0 && IsValidCodePage(page);
}

QString CodePageConverter::Decode(QByteArrayView bytes) const
{
    // The API treats a length of zero as an error, so empty input is answered here.
    if (bytes.isEmpty())
        return {};
    const UINT page = CodePageOf(m_name);
    const int length = MultiByteToWideChar(page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString text(length, Qt::Uninitialized);
    // wchar_t has 16 bits on Windows, as QChar has, so the text's own storage can be written
    // directly.
    MultiByteToWideChar(page, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

QByteArray CodePageConverter::Encode(const QString& text) const
{
    if (text.isEmpty())
        return {};
    const UINT page = CodePageOf(m_name);
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    // GB18030 holds every character and takes no replacement character.
    const char* replacement = page == 54936 ? nullptr : "?";
    // Both calls must get the same replacement, or the measured length could differ from what is
    // written.
    const int length = WideCharToMultiByte(page, 0, wide, int(text.size()), nullptr, 0, replacement, nullptr);
    QByteArray bytes(length, Qt::Uninitialized);
    WideCharToMultiByte(page, 0, wide, int(text.size()), bytes.data(), length, replacement, nullptr);
    return bytes;
}
