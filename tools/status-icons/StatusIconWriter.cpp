// Writes one symbolic SVG icon per variant of the status icon into the folder given, each named
// after its themed icon name.

#include "Nimbrel/Common/StatusIcon.h"

#include <QDir>
#include <QSaveFile>
#include <QString>

#include <cstdio>

using nimbrel::StatusMenuModel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Missing parents are created too, and a folder that already exists counts as success, so the
    // tool can be run again on the same one.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "nimbrel_status_icons: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const auto icon :
         {StatusMenuModel::Icon::off, StatusMenuModel::Icon::active,
          StatusMenuModel::Icon::waitingForNetwork, StatusMenuModel::Icon::problem}) {
        // The data goes to a temporary file that takes the final name only on commit, so a failed
        // write leaves an existing icon as it was.
        QSaveFile file(QDir(folder).filePath(nimbrel::statusIconName(icon) + ".svg"));
        const QByteArray svg = nimbrel::statusIconSvg(icon);
        // The tests run left to right, so a short write skips the commit. The first failure ends
        // the run, and icons committed before it stay.
        if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() || !file.commit()) {
            std::fprintf(stderr, "nimbrel_status_icons: cannot write %s: %s\n",
                         qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
