// Temporary folders and whole-file reads and writes for the tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lockwren::testing {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
    const auto b = read_bytes(p);
    return {b.begin(), b.end()};
}

// A folder under /tmp, removed with everything in it (write permission
// restored first, for tests that take it away).
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/lockwren-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        chmod(path_.c_str(), 0700);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string vault() const { return (path_ / "vault.lkwr").string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace lockwren::testing
