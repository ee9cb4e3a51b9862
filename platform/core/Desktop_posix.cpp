#include "platform/core/Desktop.h"

// Qt's platform plugin finds out itself: without a display it cannot start.
bool DesktopIsVisible()
{
    return true;
}
