// How long reading and writing the profiles file and importing a document take, compared with
// one plain parse of the same bytes by Qt's JSON parser. The targets: loading Profiles.json with
// 500 profiles within 1.8 times the time of that plain parse and saving it within twice; and
// importing the largest document allowed (1 MiB, 500 profiles) within twice when it is full of
// networks and within 1.8 times when it is full of notes. Qt parses a long plain string quickly,
// so in the second document the work per profile, and any work per character, weighs most.
//
// On a machine that runs other work, two timings taken minutes apart are not comparable, so each
// ratio is measured in pairs: one plain parse and one operation, back to back in alternating
// order, many times, each timed by the processor time of this thread; the ratio reported is the
// median of the pairs' ratios.
//
// Run through bench/run, which builds this in release mode and prints the ratios at the end.

#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace nimbrel;

constexpr int profileCount = 500;

// A busy custom profile: both directions shaped, a note and a destination list of IPv4 and
// IPv6 networks with a port range, so that 500 of them fill about a megabyte.
Profile busyProfile(int number, int networkCount, int notesLength) {
    Profile profile;
    profile.id = QUuid::fromString(
        QStringLiteral("CCCCCCCC-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
    profile.name = QStringLiteral("Branch office link %1").arg(number);
    profile.notes = QString(notesLength, u'n');
    profile.downlink = {Bandwidth{12.5, BandwidthUnit::mbps}, 40, 0.5};
    profile.uplink = {Bandwidth{768, BandwidthUnit::kbps}, 60, 1.25};
    profile.shapesLocalTraffic = number % 2 == 0;
    for (int i = 0; i < networkCount; ++i) {
        const QString text =
            i % 2 == 0 ? QStringLiteral("10.%1.%2.0/24").arg(number % 256).arg(i)
                       : QStringLiteral("2001:db8:%1:%2::/64").arg(number, 0, 16).arg(i, 0, 16);
        profile.destinations.networks.push_back(*IPNetwork::parse(text));
    }
    profile.destinations.ports = PortRange::make(8000, 8100);
    profile.destinations.transport = TransportProtocol::tcp;
    return profile;
}

std::vector<Profile> busyProfiles(int networkCount, int notesLength) {
    std::vector<Profile> profiles;
    for (int i = 1; i <= profileCount; ++i)
        profiles.push_back(busyProfile(i, networkCount, notesLength));
    return profiles;
}

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The largest import allowed: 500 profiles, each with `networkCount` destinations, whose
// document is as close to 1 MiB as the notes can pad it.
QByteArray largestDocument(int networkCount) {
    const qsizetype size = ProfileTransfer::encode(busyProfiles(networkCount, 0))->size();
    const qsizetype room = ProfileTransfer::maximumFileSize - size;
    QByteArray document =
        *ProfileTransfer::encode(busyProfiles(networkCount, int(room / profileCount)));
    if (document.size() > ProfileTransfer::maximumFileSize || !ProfileTransfer::decode(document))
        giveUp("the benchmark's import document is not a legal one");
    return document;
}

// A folder in memory when there is one: the time a disk takes to flush the saved file is the
// disk's, not this program's, and varies far more than the work measured here.
QString temporaryFolderTemplate() {
    const QFileInfo shared(QStringLiteral("/dev/shm"));
    if (shared.isDir() && shared.isWritable())
        return QStringLiteral("/dev/shm/nimbrel-bench-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/nimbrel-bench-XXXXXX");
}

struct Fixture {
    QTemporaryDir directory{temporaryFolderTemplate()};
    QString filePath = directory.filePath(QStringLiteral("Nimbrel/Profiles.json"));
    ProfileLibrary library{busyProfiles(32, 350), {}};
    QByteArray fileBytes;
    // Full of networks (30 a profile), and full of notes (about 1,400 characters a profile).
    QByteArray documentBytes = largestDocument(30);
    QByteArray notesDocumentBytes = largestDocument(0);

    Fixture() {
        if (!ProfileStore(filePath).save(library))
            giveUp("cannot write the benchmark's profiles file");
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            giveUp("cannot read the benchmark's profiles file");
        fileBytes = file.readAll();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// ---- the operations; each says whether it did its work

bool parseFile() {
    const QJsonDocument document = QJsonDocument::fromJson(fixture().fileBytes);
    benchmark::DoNotOptimize(document);
    return document.isObject();
}

bool loadFile() {
    auto result = ProfileStore(fixture().filePath).load();
    benchmark::DoNotOptimize(result);
    return result && result->outcome.is<ProfileStore::LoadOutcome::Loaded>() &&
           result->library.customProfiles().size() == std::size_t(profileCount);
}

bool saveFile() {
    return ProfileStore(fixture().filePath).save(fixture().library).has_value();
}

// The part of saving that is this program's own: the file's bytes, without writing them.
bool encodeFile() {
    auto bytes =
        encodeJson(ProfileStore::Envelope{ProfileStore::currentSchemaVersion, fixture().library},
                   JsonFormat::pretty);
    benchmark::DoNotOptimize(bytes);
    return bytes.has_value();
}

bool parseDocument() {
    const QJsonDocument document = QJsonDocument::fromJson(fixture().documentBytes);
    benchmark::DoNotOptimize(document);
    return document.isObject();
}

bool importDocument() {
    auto profiles = ProfileTransfer::decode(fixture().documentBytes);
    benchmark::DoNotOptimize(profiles);
    return profiles && profiles->size() == std::size_t(profileCount);
}

bool parseNotesDocument() {
    const QJsonDocument document = QJsonDocument::fromJson(fixture().notesDocumentBytes);
    benchmark::DoNotOptimize(document);
    return document.isObject();
}

bool importNotesDocument() {
    auto profiles = ProfileTransfer::decode(fixture().notesDocumentBytes);
    benchmark::DoNotOptimize(profiles);
    return profiles && profiles->size() == std::size_t(profileCount);
}

// ---- benchmarks

void timeOf(benchmark::State& state, bool (*operation)()) {
    for (auto _ : state) {
        if (!operation()) {
            state.SkipWithError("the operation failed");
            return;
        }
    }
}

// The processor time this thread spends on the operation: on a shared machine, time on the
// wall also counts the turns of other processes.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double secondsOf(bool (*operation)(), bool& ok) {
    const double start = threadSeconds();
    ok = operation() && ok;
    return threadSeconds() - start;
}

// The operation against the plain parse, in pairs; the counter "ratio" is the median.
void ratioOf(benchmark::State& state, bool (*operation)(), bool (*plainParse)()) {
    std::vector<double> ratios;
    bool ok = true;
    for (auto _ : state) {
        double operationTime = 0;
        double parseTime = 0;
        if (ratios.size() % 2 == 0) {
            parseTime = secondsOf(plainParse, ok);
            operationTime = secondsOf(operation, ok);
        } else {
            operationTime = secondsOf(operation, ok);
            parseTime = secondsOf(plainParse, ok);
        }
        if (!ok) {
            state.SkipWithError("the operation failed");
            return;
        }
        ratios.push_back(operationTime / parseTime);
    }
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2),
                     ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

BENCHMARK_CAPTURE(timeOf, parseFile, parseFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, loadFile, loadFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, saveFile, saveFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, encodeFile, encodeFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, parseDocument, parseDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, importDocument, importDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, parseNotesDocument, parseNotesDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(timeOf, importNotesDocument, importNotesDocument)->Unit(benchmark::kMillisecond);

constexpr int pairs = 60;
BENCHMARK_CAPTURE(ratioOf, load, loadFile, parseFile)->Iterations(pairs);
BENCHMARK_CAPTURE(ratioOf, save, saveFile, parseFile)->Iterations(pairs);
BENCHMARK_CAPTURE(ratioOf, encode, encodeFile, parseFile)->Iterations(pairs);
BENCHMARK_CAPTURE(ratioOf, import, importDocument, parseDocument)->Iterations(pairs);
BENCHMARK_CAPTURE(ratioOf, importNotes, importNotesDocument, parseNotesDocument)->Iterations(pairs);

// Keeps the ratio counters.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto ratio = run.counters.find("ratio");
            if (!run.error_occurred && ratio != run.counters.end())
                ratios[run.benchmark_name()] = ratio->second.value;
        }
    }

    std::map<std::string, double> ratios;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("profiles file: %lld bytes in %s; import documents: %lld bytes (networks) and %lld "
                "bytes (notes); %d profiles each\n",
                static_cast<long long>(fixture().fileBytes.size()),
                qPrintable(fixture().directory.path()),
                static_cast<long long>(fixture().documentBytes.size()),
                static_cast<long long>(fixture().notesDocumentBytes.size()), profileCount);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Target {
        const char* benchmark;
        const char* label;
        double target; // none when 0
    };
    const Target targets[] = {
        {"ratioOf/load/iterations:60", "load Profiles.json", 1.8},
        {"ratioOf/save/iterations:60", "save Profiles.json", 2.0},
        {"ratioOf/encode/iterations:60", "  of which encoding", 0},
        {"ratioOf/import/iterations:60", "import 1 MiB full of networks", 2.0},
        {"ratioOf/importNotes/iterations:60", "import 1 MiB full of notes", 1.8},
    };
    std::printf("\nmedian ratio to one plain parse of the same bytes, and its target:\n");
    bool within = true;
    for (const Target& target : targets) {
        const auto found = reporter.ratios.find(target.benchmark);
        if (found == reporter.ratios.end())
            continue;
        const double ratio = found->second;
        if (target.target == 0) {
            std::printf("%-34s %5.2fx\n", target.label, ratio);
            continue;
        }
        const bool ok = ratio <= target.target;
        std::printf("%-34s %5.2fx  (<= %.1fx) %s\n", target.label, ratio, target.target,
                    ok ? "within" : "OVER");
        within = within && ok;
    }
    return within ? 0 : 3;
}
