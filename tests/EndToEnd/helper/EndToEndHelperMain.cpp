// The helper for the end-to-end tests: the helper program's own runHelper in a process of its
// own, so that a test can kill it. A test-only program: it takes the test's paths from its
// command line, which the installed helper never does.
//
//   nimbrel_end_to_end_helper <socket> <token> <pfctl> <dnctl> <application> <interface> <unit>
//
// <application> is the only executable whose processes are served; <interface> is the primary
// interface of a fake dynamic store; <unit> is the length in seconds of one unit of a time limit.

#include "Platform/DynamicStore.h"
#include "com_ostrivane_nimbrel_helper/RunHelper.h"

#include <QCoreApplication>
#include <QStringList>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace {

std::optional<double> positiveNumber(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    double value = 0;
    const auto [end, error] =
        std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    if (error != std::errc() || end != bytes.constData() + bytes.size() || !(value > 0))
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const std::optional<double> unit =
        arguments.size() == 8 ? positiveNumber(arguments[7]) : std::nullopt;
    if (!unit) {
        std::fputs("usage: nimbrel_end_to_end_helper <socket> <token> <pfctl> <dnctl> "
                   "<application> <interface> <time limit unit>\n",
                   stderr);
        return 2;
    }

    auto store = std::make_shared<nimbrel::FakeDynamicStore>();
    store->setPrimaryInterface(nimbrel::DynamicStore::ipv4Key(), arguments[6]);
    return nimbrel::runHelper(nimbrel::HelperConfig{
        .socketPath = arguments[1],
        .tokenPath = arguments[2],
        .pfctl = arguments[3],
        .dnctl = arguments[4],
        // No peer check given: the helper's own, which serves only this executable.
        .applicationExecutable = arguments[5],
        .makeDynamicStore = [store] { return store; },
        .timeLimitUnit = *unit,
    });
}
