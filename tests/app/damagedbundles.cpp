// Build step: writes each damaged copy of the update data with a resource collection file that
// names it as VQ-N_Z150.udf, into the current folder, for Qt's resource compiler to bundle.
// Usage: damagedbundles <good VQ-N_Z150.udf>
#include "damagedupdatedata.h"

#include <QFile>
#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: damagedbundles <good VQ-N_Z150.udf>\n");
        return 2;
    }
    QFile good(QString::fromLocal8Bit(argv[1]));
    if (!good.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "damagedbundles: cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = good.readAll();
    for (const DamagedBundle& bundle : kDamagedBundles) {
        const QString name = QString::fromLatin1(bundle.name);
        const QByteArray qrc = "<RCC><qresource prefix=\"/\"><file alias=\"VQ-N_Z150.udf\">" +
                               name.toLatin1() + ".udf</file></qresource></RCC>\n";
        if (!writeFile(name + QStringLiteral(".udf"), damagedUpdateData(bytes, bundle.damage)) ||
            !writeFile(name + QStringLiteral(".qrc"), qrc)) {
            std::fprintf(stderr, "damagedbundles: cannot write %s\n", bundle.name);
            return 1;
        }
    }
    return 0;
}
