// JSON text → document → JSON text → document. Any text the parser accepts
// must be written back in a form that reads as the same document and that is
// itself a fixed point of the writer; otherwise a vault would drift a little
// on every save.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_value.h"

using namespace lockwren::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Value first;
    try {
        first = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JsonParseError&) {
        return 0;
    }
    const std::string text = to_json(first);
    Value second;
    try {
        second = parse_json(text);
    } catch (const JsonParseError& e) {
        std::fprintf(stderr, "finding: our own output does not parse: %s\n%s\n", e.what(),
                     text.c_str());
        std::abort();
    }
    if (!(second == first)) {
        std::fprintf(stderr, "finding: the document changed on a round trip\n%s\n", text.c_str());
        std::abort();
    }
    if (to_json(second) != text) {
        std::fprintf(stderr, "finding: the written form changed on a second round trip\n%s\n",
                     text.c_str());
        std::abort();
    }
    return 0;
}
