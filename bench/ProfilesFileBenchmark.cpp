// How long reading and writing the profiles file and importing a document take, compared with
// one plain parse of the same bytes by Qt's JSON parser. The targets: loading and saving
// Profiles.json with 500 profiles, and importing the largest document allowed (1 MiB, 500
// profiles), each within twice the time of that plain parse.
//
// Run through bench/run, which builds this in release mode and prints the ratios at the end.

#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace nimbrel;

constexpr int profileCount = 500;

// A busy custom profile: both directions shaped, a long note and a destination list of IPv4
// and IPv6 networks with a port range, so that 500 of them fill about a megabyte.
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

// The largest import allowed: 500 profiles whose document is as close to 1 MiB as the notes
// can pad it.
QByteArray largestDocument() {
    const std::vector<Profile> bare = busyProfiles(30, 0);
    const qsizetype size = ProfileTransfer::encode(bare)->size();
    const qsizetype room = ProfileTransfer::maximumFileSize - size;
    QByteArray document = *ProfileTransfer::encode(busyProfiles(30, int(room / profileCount)));
    if (document.size() > ProfileTransfer::maximumFileSize || !ProfileTransfer::decode(document)) {
        std::fprintf(stderr, "the benchmark's import document is not a legal one\n");
        std::exit(1);
    }
    return document;
}

struct Fixture {
    QTemporaryDir directory;
    QString filePath;
    ProfileLibrary library;
    QByteArray fileBytes;
    QByteArray documentBytes;

    Fixture() {
        filePath = directory.filePath(QStringLiteral("Nimbrel/Profiles.json"));
        library = ProfileLibrary(busyProfiles(32, 600), {});
        const ProfileStore store(filePath);
        if (!store.save(library)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(filePath));
            std::exit(1);
        }
        QFile file(filePath);
        file.open(QIODevice::ReadOnly);
        fileBytes = file.readAll();
        documentBytes = largestDocument();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void plainParseOfTheFile(benchmark::State& state) {
    const QByteArray& bytes = fixture().fileBytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void storeLoad(benchmark::State& state) {
    const ProfileStore store(fixture().filePath);
    for (auto _ : state) {
        auto result = store.load();
        if (!result || !result->outcome.is<ProfileStore::LoadOutcome::Loaded>() ||
            result->library.customProfiles().size() != std::size_t(profileCount)) {
            state.SkipWithError("the profiles file did not load");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * fixture().fileBytes.size());
}

void storeSave(benchmark::State& state) {
    const ProfileStore store(fixture().filePath);
    for (auto _ : state) {
        if (!store.save(fixture().library)) {
            state.SkipWithError("the profiles file was not written");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fixture().fileBytes.size());
}

void plainParseOfTheDocument(benchmark::State& state) {
    const QByteArray& bytes = fixture().documentBytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void transferImport(benchmark::State& state) {
    const QByteArray& bytes = fixture().documentBytes;
    for (auto _ : state) {
        auto profiles = ProfileTransfer::decode(bytes);
        if (!profiles || profiles->size() != std::size_t(profileCount)) {
            state.SkipWithError("the document was refused");
            return;
        }
        benchmark::DoNotOptimize(profiles);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(plainParseOfTheFile)->Unit(benchmark::kMillisecond);
BENCHMARK(storeLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(storeSave)->Unit(benchmark::kMillisecond);
BENCHMARK(plainParseOfTheDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(transferImport)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration (the median when repeated) for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            // A median, once there is one, stands for the repetitions.
            if (run.run_type == Run::RT_Aggregate || !medians.contains(name))
                times[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate)
                medians[name] = true;
        }
    }

    std::map<std::string, double> times;
    std::map<std::string, bool> medians;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("profiles file: %lld bytes, import document: %lld bytes, %d profiles each\n",
                static_cast<long long>(fixture().fileBytes.size()),
                static_cast<long long>(fixture().documentBytes.size()), profileCount);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ratio = [&](const char* name, const char* base, const char* label) {
        const auto it = reporter.times.find(name);
        const auto baseIt = reporter.times.find(base);
        if (it == reporter.times.end() || baseIt == reporter.times.end() || baseIt->second <= 0)
            return true;
        const double value = it->second / baseIt->second;
        std::printf("%-40s %5.2fx %s\n", label, value, value <= 2.0 ? "(within 2x)" : "(OVER 2x)");
        return value <= 2.0;
    };
    std::printf("\nratio to one plain parse of the same bytes:\n");
    bool within = true;
    within &= ratio("storeLoad", "plainParseOfTheFile", "load Profiles.json");
    within &= ratio("storeSave", "plainParseOfTheFile", "save Profiles.json");
    within &= ratio("transferImport", "plainParseOfTheDocument", "import the largest document");
    return within ? 0 : 3;
}
