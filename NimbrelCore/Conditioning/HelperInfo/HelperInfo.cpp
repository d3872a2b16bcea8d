// The helper's information dictionary, placed in the helper executable's "nimbrel_info" section
// (see EmbeddedInfo.h). The running helper reads its version from it, and the application reads
// the version and build of its helper copy from the file without running it.
//
// Only the helper program links this (through the `nimbrel_helper_info` object library), and
// the tests that read a dictionary back.

namespace {

[[gnu::used, gnu::section("nimbrel_info")]] const char helperInfo[] =
    R"({"CFBundleDevelopmentRegion":"en",)"
    R"("CFBundleExecutable":"com.ostrivane.nimbrel.helper",)"
    R"("CFBundleIdentifier":"com.ostrivane.nimbrel.helper",)"
    R"("CFBundleInfoDictionaryVersion":"6.0",)"
    R"("CFBundleName":"com.ostrivane.nimbrel.helper",)"
    R"("CFBundleShortVersionString":"1.0",)"
    R"("CFBundleVersion":"1"})";

} // namespace
