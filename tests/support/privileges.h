// Lets tests that run as root see permission checks the way a normal user does.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lockwren::testing {

// Root ignores file modes through CAP_DAC_OVERRIDE and friends; dropping them
// from the effective set makes a read-only directory read-only again.
// CAP_SYS_ADMIN stays, so tests can still mount a small tmpfs.
inline void drop_file_override_capabilities() {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    syscall(SYS_capset, &hdr, data);
}

}  // namespace lockwren::testing
