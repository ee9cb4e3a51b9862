#pragma once

// Makes the window's design face, Tahoma, available where the system does not list it: Debian's
// fonts-wine ships it outside fontconfig's search path. Without it Qt falls back to the system's
// sans face.
void RegisterWindowFonts();

class QIcon;

// The application icon in every size it is drawn in (16 to 256 pixels square).
QIcon ApplicationIcon();
