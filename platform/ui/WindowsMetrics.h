#pragma once

class QFont;

// The line height that the window's design sizes were taken with: the face's Windows ascent
// plus descent, each rounded at the font's pixel size. Faces that carry typographic metrics (the
// Tahoma of fonts-wine does) give a smaller QFontMetrics::height(), which is returned where the
// face has no such tables.
int WindowsLineHeight(const QFont& font);
