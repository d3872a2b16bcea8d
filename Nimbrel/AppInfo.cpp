// The application's information dictionary, placed in the executable's "nimbrel_info" section
// (see EmbeddedInfo.h). The running application reads its version from it for the About box and
// the diagnostics report. Only the `nimbrel` executable compiles this file.

namespace {

[[gnu::used, gnu::section("nimbrel_info")]] const char appInfo[] =
    R"({"CFBundleDevelopmentRegion":"en",)"
    R"("CFBundleExecutable":"nimbrel",)"
    R"("CFBundleIdentifier":"com.ostrivane.nimbrel",)"
    R"("CFBundleInfoDictionaryVersion":"6.0",)"
    R"("CFBundleName":"Nimbrel",)"
    R"("CFBundleShortVersionString":"1.0",)"
    R"("CFBundleVersion":"1"})";

} // namespace
