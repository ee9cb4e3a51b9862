#pragma once

// Whether the user can see the windows that this process would open, asked before any exists.
// On Linux the answer is Qt's: without a display its platform plugin cannot start and says so
// (main answers that). Windows always gives a process a desktop to draw on, but only the
// interactive window station (WinSta0) is shown to anyone: a service, a task that runs while
// nobody is logged on, or a remote shell gets one of its own that nobody sees, where the window
// would wait for a user who can never close it.
bool DesktopIsVisible();
