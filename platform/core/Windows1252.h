#pragma once

#include <array>

// The Windows-1252 code page, the one table of it in the program. It differs from Latin-1 only in
// 0x80-0x9F; the five bytes the code page leaves undefined keep the C1 control of the same number,
// which Windows' own conversion passes through unchanged.
// clang-format off
inline constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

// The character of a byte.
constexpr char16_t Windows1252Char(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? Windows1252High[byte - 0x80] : char16_t(byte);
}

// The byte of a code point, -1 when the code page has none.
constexpr int Windows1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i) {
        if (Windows1252High[i] == c)
            return 0x80 + i;
    }
    return -1;
}
