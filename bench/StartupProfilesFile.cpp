// Writes the profiles file that bench/startup-run starts Nimbrel with: the built-in profiles and
// enough custom ones, like those a user builds up, to make COUNT profiles in all, written by the
// application's own profile store.
//
//   nimbrel_startup_profiles_file PATH COUNT
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileLibrary.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "bench/BenchProfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <vector>

using namespace nimbrel;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const int count = arguments.size() == 3 ? arguments[2].toInt(&isNumber) : 0;
    const int builtIn = int(BuiltInProfiles::all().size());
    if (!isNumber || count < builtIn) {
        std::fprintf(stderr, "usage: nimbrel_startup_profiles_file PATH COUNT (COUNT >= %d)\n",
                     builtIn);
        return 2;
    }
    const QString path = QFileInfo(arguments[1]).absoluteFilePath();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        std::fprintf(stderr, "cannot make the folder of %s\n", qPrintable(path));
        return 1;
    }
    const ProfileStore store(path);
    if (auto saved = store.save(ProfileLibrary(bench::customProfiles(count - builtIn))); !saved) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(saved.error().text()));
        return 1;
    }
    // Read back, so that a file the application would not load is never measured.
    const auto loaded = store.load();
    if (!loaded || int(loaded->library.profiles().size()) != count) {
        std::fprintf(stderr, "%s does not read back as %d profiles\n", qPrintable(path), count);
        return 1;
    }
    return 0;
}
