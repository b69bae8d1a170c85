#include "highdpipolicy.h"

#include <QGuiApplication>

void applyHighDpiPolicy()
{
#ifdef _WIN32
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Rounded, 150 % would become 200 %: a window a third larger than the user asked for.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}
