// A folder of the benchmark process's own under the temporary directory,
// removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace lockwren::bench {

// Made at the first call; one per `prefix`, each named after the process.
inline std::filesystem::path process_folder(const std::string& prefix) {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static std::map<std::string, Folder> folders;
    auto it = folders.find(prefix);
    if (it == folders.end()) {
        auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        it = folders.emplace(prefix, Folder{path}).first;
    }
    return it->second.path;
}

}  // namespace lockwren::bench
