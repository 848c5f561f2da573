// A folder of the benchmark process's own under the temporary directory,
// removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace lockwren::bench {

// Made at the first call; one per `prefix`, each named after the process.
inline std::filesystem::path process_folder(const std::string& prefix) {
    struct Folder {
        explicit Folder(std::filesystem::path p) : path(std::move(p)) {
            std::filesystem::create_directories(path);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    };
    static std::map<std::string, Folder> folders;
    auto it = folders.find(prefix);
    if (it == folders.end()) {
        it = folders
                 .try_emplace(prefix, std::filesystem::temp_directory_path() /
                                          (prefix + std::to_string(getpid())))
                 .first;
    }
    return it->second.path;
}

}  // namespace lockwren::bench
