#include "core/paths.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <vector>

namespace lockwren::core {

namespace {

// argv[0] can be relative to a directory we have since left, and the kernel's
// link may be resolved; neither matters for us: /proc/self/exe is the
// program's absolute path. Only its last component is a real link target, so
// the directory part is taken as the kernel reports it.
std::string executable_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) throw std::runtime_error("cannot locate the running program");
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string get_app_dir() {
    const std::string exe = executable_path();
    const auto slash = exe.rfind('/');
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

std::string resource_base_dir() {
    return get_app_dir();
}

std::string resource_path(const std::string& relative) {
    return join_path(resource_base_dir(), relative);
}

std::string default_vault_path() {
    return join_path(get_app_dir(), "vault.lkwr");
}

}  // namespace lockwren::core
