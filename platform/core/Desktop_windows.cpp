#include "platform/core/Desktop.h"

#include <windows.h>

bool DesktopIsVisible()
{
    // The station whose flags cannot be read is taken as seen: the window then opens as it always
    // did.
    const HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
