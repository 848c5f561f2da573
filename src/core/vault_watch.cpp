#include "core/vault_watch.h"

#include <sys/stat.h>

#include "core/conflict_copies.h"
#include "core/os_error.h"

namespace lockwren::core {

namespace {

void describe(std::string& out, const std::string& path) {
    struct stat st;
    out += path;
    if (::stat(path.c_str(), &st) != 0) {
        out += " -\n";
        return;
    }
    out += ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
           std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

}  // namespace

VaultWatch::VaultWatch(Session& session, Callbacks callbacks, Clock::duration settle)
    : session_(session), callbacks_(std::move(callbacks)), settle_(settle) {
    // What the session holds now counts as taken in.
    handled_ = seen_ = look();
}

// The vault's identity and times, and the conflict copies beside it; equal
// texts mean nothing moved.
std::string VaultWatch::look() const {
    std::string out;
    describe(out, session_.vault_path());
    for (const std::string& copy : find_conflict_copies(session_.vault_path())) describe(out, copy);
    return out;
}

void VaultWatch::poll(bool idle, Clock::time_point now) {
    if (!session_.unlocked()) return;
    std::string state = look();
    if (state != seen_) {
        seen_ = std::move(state);
        seen_at_ = now;
    }
    if (seen_ == handled_ || now - seen_at_ < settle_ || !idle) return;
    try {
        MergeNews news = session_.take_in_changes();
        if (!news.empty() && callbacks_.on_news) callbacks_.on_news(news);
    } catch (const Error& e) {
        if (callbacks_.on_failure) callbacks_.on_failure(e.what());
    }
    // Whatever came of it, this state is dealt with; the next change is new.
    handled_ = seen_ = look();
}

}  // namespace lockwren::core
