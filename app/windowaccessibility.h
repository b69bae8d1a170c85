// What a screen reader reads in the updater window. A version row's value and the status line are
// read with their captions ("Main: V1.05 -> V1.50 updating...", "Status: Executing..."), so that
// the announcement Qt makes when their text changes tells the whole row.
#pragma once

namespace WindowAccessibility {

// Once per process, before the window's form is built: Qt keeps each widget's interface once made.
void install();

} // namespace WindowAccessibility
