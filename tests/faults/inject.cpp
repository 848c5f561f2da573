// LD_PRELOAD fault injector for the vault writer. It wraps the file calls a
// save makes, and the few other calls of the vault code that can fail, and
// lets exactly one of them misbehave:
//
//   LOCKWREN_FAULT_CALL   open | write | fsync | close | rename | renameat2 | flock |
//                         fchmod | fchown |
//                         pthread_create | mmap | RAND_bytes | EVP_CIPHER_CTX_new |
//                         EVP_EncryptInit_ex | EVP_DecryptInit_ex | malloc |
//                         prctl (the last six in mode fail only; the file
//                         name plays no part for them)
//   LOCKWREN_FAULT_N      which matching call after arming (1 = first);
//                         0 = every one of them
//   LOCKWREN_FAULT_MODE   fail        return -1 with LOCKWREN_FAULT_ERRNO
//                         exit        _exit(77) instead of making the call
//                         exit_after  make the call, then _exit(77)
//                         short       (write) store only half of the bytes
//                         delay       (fsync) wait LOCKWREN_FAULT_DELAY_MS, then
//                                     make the call: a slow storage device
//   LOCKWREN_FAULT_ERRNO  ENOSPC, EIO, EACCES, EXDEV, EINTR, EINVAL, ... or a number
//   LOCKWREN_FAULT_MIN_SIZE  malloc: only requests of at least this many
//                         bytes count (default 1048576), so that a huge
//                         buffer fails and the program's small ones do not
//   LOCKWREN_FAULT_DELAY_MS  milliseconds for mode delay (default 60)
//   LOCKWREN_FAULT_MATCH  file name the faults are about (default vault.lkwr);
//                         NAME and NAME.tmp match, and descriptors opened for them;
//                         fchmod and fchown match any file whose path holds NAME
//                         (an export's temporary file has a random suffix)
//   LOCKWREN_FAULT_LOG    append one line per matching call, and one per fault
//   LOCKWREN_FAULT_ARMED  1 = count from the start instead of from
//                         lockwren_fault_arm(), which the program under test
//                         calls just before the operation it wants faulted
//   LOCKWREN_FAULT_MMAP_MIN  bytes; anonymous read-write mappings at least this
//                         large (key-derivation memory, not thread stacks) are
//                         what `mmap` counts. Each is followed: every munmap
//                         within it is logged as "munmap LEN wiped" or "dirty"
//                         (all zero bytes or not), and one not wholly unmapped
//                         at exit is logged as "leaked LEN".
//
// Calls on other files pass through untouched and uncounted, so loading the
// vault, the dynamic loader and libraries reading their own files do not
// shift the numbering.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Kind {
    OPEN,
    WRITE,
    FSYNC,
    CLOSE,
    RENAME,
    RENAMEAT2,
    FLOCK,
    FCHMOD,
    FCHOWN,
    PTHREAD_CREATE,
    MMAP,
    RAND_BYTES,
    CIPHER_CTX_NEW,
    ENCRYPT_INIT,
    DECRYPT_INIT,
    MALLOC,
    PRCTL,
    KINDS
};
const char* const KIND_NAMES[KINDS] = {"open",
                                       "write",
                                       "fsync",
                                       "close",
                                       "rename",
                                       "renameat2",
                                       "flock",
                                       "fchmod",
                                       "fchown",
                                       "pthread_create",
                                       "mmap",
                                       "RAND_bytes",
                                       "EVP_CIPHER_CTX_new",
                                       "EVP_EncryptInit_ex",
                                       "EVP_DecryptInit_ex",
                                       "malloc",
                                       "prctl"};

enum Mode { FAIL, EXIT, EXIT_AFTER, SHORT, DELAY };

struct Real {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    ssize_t (*write)(int, const void*, size_t);
    int (*fsync)(int);
    int (*close)(int);
    int (*rename)(const char*, const char*);
    int (*renameat2)(int, const char*, int, const char*, unsigned);
    int (*flock)(int, int);
    int (*fchmod)(int, mode_t);
    int (*fchown)(int, uid_t, gid_t);
    int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    int (*munmap)(void*, size_t);
    int (*RAND_bytes)(unsigned char*, int);
    void* (*EVP_CIPHER_CTX_new)();
    int (*EVP_EncryptInit_ex)(void*, const void*, void*, const unsigned char*,
                              const unsigned char*);
    int (*EVP_DecryptInit_ex)(void*, const void*, void*, const unsigned char*,
                              const unsigned char*);
    int (*prctl)(int, unsigned long, unsigned long, unsigned long, unsigned long);
};

Real real;
int target = -1;  // the kind to fault, -1 = none
long fault_n = 1;
Mode mode = FAIL;
int fault_errno = EIO;
long delay_ms = 60;
const char* match = "vault.lkwr";
size_t match_len = 10;
size_t min_size = 1 << 20;
int log_fd = -1;
bool armed = false;
long counts[KINDS];
constexpr int MAX_FD = 4096;
bool tracked[MAX_FD];
size_t mmap_min = 0;  // 0 = mappings are neither counted nor followed

struct Mapping {
    char* start;
    size_t len;
    size_t unmapped;
};
constexpr int MAX_MAPPINGS = 256;
Mapping mappings[MAX_MAPPINGS];
pthread_mutex_t mappings_lock = PTHREAD_MUTEX_INITIALIZER;

template <typename F>
void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int parse_errno(const char* s) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EXDEV", EXDEV},
                 {"EINTR", EINTR},   {"EINVAL", EINVAL}, {"EPERM", EPERM},   {"EROFS", EROFS},
                 {"EDQUOT", EDQUOT}, {"ENOENT", ENOENT}, {"EBUSY", EBUSY},   {"ENOSYS", ENOSYS},
                 {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"ENOLCK", ENOLCK},
                 {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& n : names) {
        if (strcmp(s, n.name) == 0) return n.value;
    }
    return atoi(s);
}

void log_line(const char* fmt, ...) {
    if (log_fd < 0) return;
    char buf[4096 + 256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof buf) - 2) n = sizeof buf - 2;
    buf[n++] = '\n';
    for (int off = 0; off < n;) {
        const ssize_t w = real.write(log_fd, buf + off, n - off);
        if (w <= 0) return;
        off += static_cast<int>(w);
    }
}

// Another library's constructor may reach a wrapper before ours has run.
void bind_real() {
    if (real.close) return;
    bind(real.open, "open");
    bind(real.open64, "open64");
    bind(real.openat, "openat");
    bind(real.write, "write");
    bind(real.fsync, "fsync");
    bind(real.rename, "rename");
    bind(real.renameat2, "renameat2");
    bind(real.flock, "flock");
    bind(real.fchmod, "fchmod");
    bind(real.fchown, "fchown");
    bind(real.pthread_create, "pthread_create");
    bind(real.mmap, "mmap");
    bind(real.munmap, "munmap");
    bind(real.close, "close");
    bind(real.RAND_bytes, "RAND_bytes");
    bind(real.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
    bind(real.EVP_EncryptInit_ex, "EVP_EncryptInit_ex");
    bind(real.EVP_DecryptInit_ex, "EVP_DecryptInit_ex");
    bind(real.prctl, "prctl");
}

__attribute__((constructor)) void init() {
    bind_real();
    if (const char* c = getenv("LOCKWREN_FAULT_CALL")) {
        for (int k = 0; k < KINDS; ++k) {
            if (strcmp(c, KIND_NAMES[k]) == 0) target = k;
        }
    }
    if (const char* n = getenv("LOCKWREN_FAULT_N")) fault_n = atol(n);
    if (const char* m = getenv("LOCKWREN_FAULT_MODE")) {
        mode = strcmp(m, "exit") == 0         ? EXIT
               : strcmp(m, "exit_after") == 0 ? EXIT_AFTER
               : strcmp(m, "short") == 0      ? SHORT
               : strcmp(m, "delay") == 0      ? DELAY
                                              : FAIL;
    }
    if (const char* e = getenv("LOCKWREN_FAULT_ERRNO")) fault_errno = parse_errno(e);
    if (const char* d = getenv("LOCKWREN_FAULT_DELAY_MS")) delay_ms = atol(d);
    if (const char* m = getenv("LOCKWREN_FAULT_MATCH")) match = m;
    match_len = strlen(match);
    if (const char* m = getenv("LOCKWREN_FAULT_MIN_SIZE")) min_size = strtoul(m, nullptr, 10);
    if (const char* a = getenv("LOCKWREN_FAULT_ARMED")) armed = strcmp(a, "1") == 0;
    if (const char* l = getenv("LOCKWREN_FAULT_LOG")) {
        log_fd = real.open(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (const char* m = getenv("LOCKWREN_FAULT_MMAP_MIN")) mmap_min = strtoul(m, nullptr, 10);
}

// Mappings still (partly) in place when the process ends.
__attribute__((destructor)) void report_leaks() {
    for (const Mapping& m : mappings) {
        if (m.start && m.unmapped < m.len) log_line("leaked %zu", m.len);
    }
}

bool all_zero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

bool matches(const char* path) {
    if (!path) return false;
    const size_t len = strlen(path);
    auto ends_with = [&](const char* suffix, size_t n) {
        return len >= n && memcmp(path + len - n, suffix, n) == 0;
    };
    if (ends_with(match, match_len)) return true;
    return len >= 4 && memcmp(path + len - 4, ".tmp", 4) == 0 && len - 4 >= match_len &&
           memcmp(path + len - 4 - match_len, match, match_len) == 0;
}

bool is_tracked(int fd) {
    return fd >= 0 && fd < MAX_FD && tracked[fd];
}

// Counts a matching call; true when this is the one to fault.
bool should_fault(Kind k) {
    if (!armed) return false;
    const long n = ++counts[k];
    if (k != target) return false;
    if (fault_n != 0 && n != fault_n) return false;
    static const char* const mode_names[] = {"fail", "exit", "exit_after", "short", "delay"};
    log_line("FAULT %s #%ld %s %s", KIND_NAMES[k], n, mode_names[mode],
             strerrorname_np(fault_errno));
    if (mode == EXIT) _exit(77);
    return true;
}

// Applies a fault to a call that has already been made (exit_after) or
// replaces it (fail); returns the value the caller sees.
template <typename R>
R finish(bool fault, R result) {
    if (fault && mode == EXIT_AFTER) _exit(77);
    if (fault && mode == FAIL) {
        errno = fault_errno;
        return -1;
    }
    return result;
}

int do_open(int dirfd, const char* path, int flags, mode_t m, int (*fn)(const char*, int, ...)) {
    if (!matches(path)) {
        return dirfd == AT_FDCWD && fn ? fn(path, flags, m) : real.openat(dirfd, path, flags, m);
    }
    const bool fault = should_fault(OPEN);
    if (fault && mode == FAIL) {
        log_line("open %s = -1 (injected)", path);
        errno = fault_errno;
        return -1;
    }
    const int fd =
        dirfd == AT_FDCWD && fn ? fn(path, flags, m) : real.openat(dirfd, path, flags, m);
    const int saved = errno;
    if (fd >= 0 && fd < MAX_FD) tracked[fd] = true;
    if (armed) log_line("open %s = %d", path, fd);
    errno = saved;
    return finish(fault, fd);
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void lockwren_fault_arm(void) {
    armed = true;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    bind_real();
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, m, real.open);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    bind_real();
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, m, real.open64);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    bind_real();
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, m, nullptr);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t count) {
    bind_real();
    if (!is_tracked(fd)) return real.write(fd, buf, count);
    const bool fault = should_fault(WRITE);
    if (fault && mode == SHORT) {
        const size_t part = count > 1 ? count / 2 : count;
        const ssize_t r = real.write(fd, buf, part);
        log_line("write %d %zu = %zd (short)", fd, count, r);
        return r;
    }
    if (fault && mode == FAIL) {
        log_line("write %d %zu = -1 (injected)", fd, count);
        errno = fault_errno;
        return -1;
    }
    const ssize_t r = real.write(fd, buf, count);
    if (armed) log_line("write %d %zu = %zd", fd, count, r);
    return finish(fault, r);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    bind_real();
    if (!is_tracked(fd)) return real.fsync(fd);
    const bool fault = should_fault(FSYNC);
    if (fault && mode == DELAY) {
        struct timespec ts = {delay_ms / 1000, (delay_ms % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    if (fault && mode == FAIL) {
        log_line("fsync %d = -1 (injected)", fd);
        errno = fault_errno;
        return -1;
    }
    const int r = real.fsync(fd);
    if (armed) log_line("fsync %d = %d", fd, r);
    return finish(fault, r);
}

__attribute__((visibility("default"))) int close(int fd) {
    bind_real();
    if (!is_tracked(fd)) return real.close(fd);
    tracked[fd] = false;
    const bool fault = should_fault(CLOSE);
    // Linux releases the descriptor even when close reports an error.
    const int r = real.close(fd);
    if (armed) log_line("close %d = %d%s", fd, r, fault && mode == FAIL ? " (error injected)" : "");
    return finish(fault, r);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
    bind_real();
    if (!matches(from) && !matches(to)) return real.rename(from, to);
    const bool fault = should_fault(RENAME);
    if (fault && mode == FAIL) {
        log_line("rename %s -> %s = -1 (injected)", from, to);
        errno = fault_errno;
        return -1;
    }
    const int r = real.rename(from, to);
    if (armed) log_line("rename %s -> %s = %d", from, to, r);
    return finish(fault, r);
}

__attribute__((visibility("default"))) int renameat2(int fromfd, const char* from, int tofd,
                                                     const char* to, unsigned flags) noexcept {
    bind_real();
    if (!matches(from) && !matches(to)) return real.renameat2(fromfd, from, tofd, to, flags);
    const bool fault = should_fault(RENAMEAT2);
    if (fault && mode == FAIL) {
        log_line("renameat2 %s -> %s = -1 (injected)", from, to);
        errno = fault_errno;
        return -1;
    }
    const int r = real.renameat2(fromfd, from, tofd, to, flags);
    if (armed) log_line("renameat2 %s -> %s = %d", from, to, r);
    return finish(fault, r);
}

// The lock that serialises writers is taken on the vault's folder; every
// call counts, whatever it locks. A fault makes the file system refuse locks.
__attribute__((visibility("default"))) int flock(int fd, int op) noexcept {
    bind_real();
    const bool fault = should_fault(FLOCK);
    if (fault && mode == FAIL) {
        log_line("flock %d = -1 (injected)", fd);
        errno = fault_errno;
        return -1;
    }
    const int r = real.flock(fd, op);
    if (armed) log_line("flock %d %d = %d", fd, op, r);
    return finish(fault, r);
}

// Whether the file open as `fd` is one the faults are about, by its path.
static bool fd_matches(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return strstr(path, match) != nullptr;
}

// Permission bits and ownership: a fault makes the file system refuse them,
// as FUSE drivers and shares without Unix permissions do.
__attribute__((visibility("default"))) int fchmod(int fd, mode_t m) noexcept {
    bind_real();
    if (!fd_matches(fd)) return real.fchmod(fd, m);
    const bool fault = should_fault(FCHMOD);
    if (fault && mode == FAIL) {
        log_line("fchmod %d %o = -1 (injected)", fd, m);
        errno = fault_errno;
        return -1;
    }
    const int r = real.fchmod(fd, m);
    if (armed) log_line("fchmod %d %o = %d", fd, m, r);
    return finish(fault, r);
}

__attribute__((visibility("default"))) int fchown(int fd, uid_t u, gid_t g) noexcept {
    bind_real();
    if (!fd_matches(fd)) return real.fchown(fd, u, g);
    const bool fault = should_fault(FCHOWN);
    if (fault && mode == FAIL) {
        log_line("fchown %d %d %d = -1 (injected)", fd, (int)u, (int)g);
        errno = fault_errno;
        return -1;
    }
    const int r = real.fchown(fd, u, g);
    if (armed) log_line("fchown %d %d %d = %d", fd, (int)u, (int)g, r);
    return finish(fault, r);
}

// The calls below are not about files: the random source, the cipher setup
// and allocation. A fault makes them report failure the way they do. Only the
// program's own calls into libcrypto count: the library calls some of these
// itself (its random generator sets up a cipher when it is first seeded).

static bool from_libcrypto(void* caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname && strstr(info.dli_fname, "libcrypto");
}

__attribute__((visibility("default"))) int RAND_bytes(unsigned char* buf, int num) {
    bind_real();
    if (!from_libcrypto(__builtin_return_address(0)) && should_fault(RAND_BYTES)) return 0;
    return real.RAND_bytes(buf, num);
}

// The process hardening: a system (a seccomp filter, an LSM) that refuses it.
__attribute__((visibility("default"))) int prctl(int option, ...) {
    bind_real();
    va_list ap;
    va_start(ap, option);
    unsigned long a[4];
    for (unsigned long& x : a) x = va_arg(ap, unsigned long);
    va_end(ap);
    if (should_fault(PRCTL)) {
        errno = fault_errno;
        return -1;
    }
    return real.prctl(option, a[0], a[1], a[2], a[3]);
}

__attribute__((visibility("default"))) void* EVP_CIPHER_CTX_new() {
    bind_real();
    if (!from_libcrypto(__builtin_return_address(0)) && should_fault(CIPHER_CTX_NEW))
        return nullptr;
    return real.EVP_CIPHER_CTX_new();
}

__attribute__((visibility("default"))) int EVP_EncryptInit_ex(void* ctx, const void* cipher,
                                                              void* impl, const unsigned char* key,
                                                              const unsigned char* iv) {
    bind_real();
    if (!from_libcrypto(__builtin_return_address(0)) && should_fault(ENCRYPT_INIT)) return 0;
    return real.EVP_EncryptInit_ex(ctx, cipher, impl, key, iv);
}

__attribute__((visibility("default"))) int EVP_DecryptInit_ex(void* ctx, const void* cipher,
                                                              void* impl, const unsigned char* key,
                                                              const unsigned char* iv) {
    bind_real();
    if (!from_libcrypto(__builtin_return_address(0)) && should_fault(DECRYPT_INIT)) return 0;
    return real.EVP_DecryptInit_ex(ctx, cipher, impl, key, iv);
}

void* __libc_malloc(size_t size);

// glibc's own allocator underneath, reached without dlsym (which allocates).
__attribute__((visibility("default"))) void* malloc(size_t size) {
    if (armed && size >= min_size && should_fault(MALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

// pthread_create reports its error as the return value, not in errno.
__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
    bind_real();
    if (should_fault(PTHREAD_CREATE) && mode == FAIL) {
        log_line("pthread_create = %s (injected)", strerrorname_np(fault_errno));
        return fault_errno;
    }
    return real.pthread_create(thread, attr, start, arg);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t off) {
    bind_real();
    const bool followed = mmap_min != 0 && len >= mmap_min && (flags & MAP_ANONYMOUS) &&
                          !(flags & MAP_STACK) && (prot & PROT_WRITE);
    if (!followed) return real.mmap(addr, len, prot, flags, fd, off);
    if (should_fault(MMAP) && mode == FAIL) {
        log_line("mmap %zu = -1 (injected)", len);
        errno = fault_errno;
        return MAP_FAILED;
    }
    void* p = real.mmap(addr, len, prot, flags, fd, off);
    if (p == MAP_FAILED) return p;
    log_line("mmap %zu", len);
    pthread_mutex_lock(&mappings_lock);
    for (Mapping& m : mappings) {
        if (!m.start) {
            m = {static_cast<char*>(p), len, 0};
            break;
        }
    }
    pthread_mutex_unlock(&mappings_lock);
    return p;
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t len) {
    bind_real();
    char* const p = static_cast<char*>(addr);
    pthread_mutex_lock(&mappings_lock);
    for (Mapping& m : mappings) {
        if (m.start && p >= m.start && p + len <= m.start + m.len) {
            log_line("munmap %zu %s", len, all_zero(p, len) ? "wiped" : "dirty");
            m.unmapped += len;
            if (m.unmapped >= m.len) m.start = nullptr;
            break;
        }
    }
    pthread_mutex_unlock(&mappings_lock);
    return real.munmap(addr, len);
}

}  // extern "C"
