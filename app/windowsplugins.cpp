// Qt is linked statically on Windows: this brings in the platform plugin and the native style
// for every program that shows a window (the updater and the window tests).
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
