// How the window meets displays above 96 DPI (125 %, 150 %, 200 % in Windows' settings).
#pragma once

// On Windows, Qt scales the whole form by the display's factor, unrounded, so that the window
// keeps the form's proportions at 150 % as at 200 % and draws its text and icons at the
// display's own resolution. Elsewhere Qt's defaults stay: X11 servers report resolutions such
// as 100 DPI, which would scale the window by an odd 1.04. Must run before the application
// object is made.
void applyHighDpiPolicy();
