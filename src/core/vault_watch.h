// Keeps an unlocked session level with its folder while the front end is
// idle: a version of the vault written elsewhere, and conflict copies that a
// synchronisation tool leaves beside it, are taken in once they settle.
#pragma once

#include <chrono>
#include <string>

#include "core/session.h"

namespace lockwren::core {

// How long the folder must stay unchanged before it is read: a writer
// finishes its temporary file and rename, a synchronisation tool its copy.
inline constexpr std::chrono::milliseconds FILE_SETTLE{300};
// How often a front end should call poll().
inline constexpr std::chrono::milliseconds WATCH_POLL{200};

// Needs no event loop and no thread: the front end calls poll() from its own
// timer. What a merge did reaches the front end as the session's event, like
// every other change. A vault file changed elsewhere that cannot be taken in
// is left alone here: the next save meets it again and says why.
class VaultWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit VaultWatch(Session& session, Clock::duration settle = FILE_SETTLE);

    // Looks at the folder (one stat and one listing). `idle`: nothing of
    // the front end holds on to the data (no dialog or question open); a
    // settled change waits for that.
    void poll(bool idle, Clock::time_point now = Clock::now());

  private:
    std::string look() const;

    Session& session_;
    Clock::duration settle_;
    std::string seen_;     // the folder as last looked at
    std::string handled_;  // the folder as last taken in
    Clock::time_point seen_at_{};
};

}  // namespace lockwren::core
