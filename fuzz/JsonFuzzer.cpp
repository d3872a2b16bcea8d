// The strict JSON reader and the writer: any text the reader takes is written (compactly and
// pretty-printed) to a text that reads back as the same value and is written again the same.

#include "NimbrelCore/Support/Json.h"
#include "fuzz/FuzzSupport.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = JsonReader::parse(fuzz::bytesOf(data, size));
    if (!value)
        return 0;
    for (const JsonFormat format : {JsonFormat::compact, JsonFormat::pretty}) {
        const auto written = encodeJson(*value, format);
        // A value the reader took is always one the writer can write.
        fuzz::check(written.has_value(), "a value that was read can be written");
        const auto reread = JsonReader::parse(*written);
        fuzz::check(reread.has_value(), "what was written can be read");
        fuzz::check(*reread == *value, "what was written reads back equal");
        fuzz::check(encodeJson(*reread, format) == written, "writing again gives the same text");
    }
    return 0;
}
