// The shared libraries mapped into this process, for tests of what a program
// drags in when it starts.
#pragma once

#include <fstream>
#include <set>
#include <string>

namespace lockwren::testing {

// The file names (no folders) of every shared object this process maps.
inline std::set<std::string> loaded_libraries() {
    std::set<std::string> names;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        names.insert(line.substr(slash + 1));
    }
    return names;
}

// The first loaded library whose name begins with `prefix`, or "".
inline std::string loaded_library_starting(const std::string& prefix) {
    for (const std::string& name : loaded_libraries())
        if (name.rfind(prefix, 0) == 0) return name;
    return {};
}

}  // namespace lockwren::testing
