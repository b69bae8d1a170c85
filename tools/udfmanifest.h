// Reads a manifest, the text from which the udftool program builds an update data file.
// The format is described in tools/README.md.
#pragma once

#include "udfbuilder.h"

#include <QByteArray>
#include <QDir>
#include <QString>

class UdfManifest
{
public:
    // Data files named in the manifest are found relative to its folder. On false, *error
    // holds "FILE:LINE: reason".
    static bool read(const QString& path, UdfBuilder* builder, QString* error);
    static bool parse(const QByteArray& text, const QString& name, const QDir& dataDir, UdfBuilder* builder,
                      QString* error);
};
