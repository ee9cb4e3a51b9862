#pragma once

class QFont;
class QString;

// The line height that the window's design sizes were taken with: the face's Windows ascent
// plus descent, each rounded at the font's pixel size. Faces that carry typographic metrics (the
// Tahoma of fonts-wine does) give a smaller QFontMetrics::height(), which is returned where the
// face has no such tables.
int WindowsLineHeight(const QFont& font);

// The width of a label's text as the window's design sizes were taken: each glyph's advance from
// the face's own table, rounded at the font's pixel size, summed without kerning, as Windows'
// GDI measures a TrueType text. Qt's engines differ from it and from each other (FreeType's
// hinting under Wine widens "Porta:" by 3 pixels); QFontMetrics' advance is returned where the
// face has no such tables.
int WindowsTextWidth(const QFont& font, const QString& text);
