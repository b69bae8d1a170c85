// What the udftool program says about an update data file: its structure for "info" and a
// one-line verdict for "verify".
#pragma once

#include "updatefile.h"

#include <QString>

class ByteReader;
class QTextStream;

class UdfReport
{
public:
    // Loads the file; the report describes whatever the loader could build from it.
    explicit UdfReport(const QString& path);

    bool valid() const { return m_error == UpdateFileError::None; }
    UpdateFileError error() const { return m_error; }
    // "valid: ..." or "corrupt: <reason>", one line.
    QString verdict() const;
    // Header, every area with its sectors and blocks, and whether the size and CRC rules hold.
    QString info() const;

private:
    QString reason() const;
    qint64 describedSize() const; // 20 + S + 4 over the areas built
    // One area of info with its sector table; returns its block count.
    static qint64 writeArea(QTextStream& out, std::size_t index, const UFAreaData& area, qint64 record);
    // Whether the size and CRC rules hold, as far as the loader got.
    void writeRules(QTextStream& out, const ByteReader& in) const;

    QString m_path;
    UpdateFile m_file;
    UpdateFileError m_error = UpdateFileError::None;
};
