#include "core/vault.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "core/atomic_file.h"
#include "core/files.h"
#include "core/os_error.h"
#include "core/side_task.h"

namespace lockwren::core {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

CipherCtx new_gcm(const SecretBytes& key, const std::uint8_t* nonce, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw OsError(ENOMEM);
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        throw VaultError("The cipher AES-256-GCM is not available.");
    }
    return ctx;
}

int feed_magic(EVP_CIPHER_CTX* ctx, bool encrypt) {
    int len = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(MAGIC.data());
    return encrypt ? EVP_EncryptUpdate(ctx, nullptr, &len, aad, MAGIC.size())
                   : EVP_DecryptUpdate(ctx, nullptr, &len, aad, MAGIC.size());
}

// Checks that the decrypted document is shaped like a vault.
void check_shape(const Value& doc) {
    if (!doc.is_object()) throw VaultCorruptError("Vault data is not readable: not a JSON object.");
    const Value* entries = doc.find("entries");
    if (!entries || !entries->is_array()) {
        throw VaultCorruptError("Vault data is not readable: \"entries\" is not a list.");
    }
    for (const Value& e : entries->as_array()) {
        if (!e.is_object()) {
            throw VaultCorruptError("Vault data is not readable: an entry is not a JSON object.");
        }
    }
}

// anything_at counts a link by its target, so a dangling link is nothing.
bool dangling_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !anything_at(path);
}

// Running out of memory (a huge file, a huge vault) is reported like any other
// failed system call instead of escaping as std::bad_alloc.
template <typename F>
auto memory_as_os_error(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw OsError(ENOMEM);
    } catch (const std::length_error&) {
        throw OsError(ENOMEM);
    }
}

}  // namespace

VaultAuthError::VaultAuthError(std::string cause)
    : VaultError(ErrorKind::wrong_password,
                 "The vault could not be authenticated: the password is wrong or the file was "
                 "altered."),
      cause_(std::move(cause)) {}

VaultExistsError::VaultExistsError(const std::string& path)
    : VaultError(ErrorKind::exists, "A vault already exists at " + quote_path(path) + ".") {}

void random_bytes(std::uint8_t* out, std::size_t n) {
    // OpenSSL leaves no usable errno behind when its generator cannot be seeded.
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        throw VaultError("The system's secure random source failed.");
    }
}

namespace {

std::vector<std::uint8_t> encrypt_bytes(const Value& vault_data, const std::string& password,
                                        const KdfParams& params, SecretString* kept_text) {
    std::uint8_t h[header::SIZE];
    std::memcpy(h + header::MAGIC_OFFSET, MAGIC.data(), MAGIC.size());
    h[header::VERSION_OFFSET] = FORMAT_VERSION;
    put_u32(h + header::MEM_OFFSET, params.memory_kb);
    put_u32(h + header::TIME_OFFSET, params.time_cost);
    h[header::LANES_OFFSET] = params.parallelism;
    random_bytes(h + header::SALT_OFFSET, SALT_SIZE);
    random_bytes(h + header::NONCE_OFFSET, NONCE_SIZE);

    // The text is measured and written on a thread of its own while this one
    // derives the key: where the derivation leaves a core spare, it costs
    // nothing.
    SecretString own_text;
    SecretString& text = kept_text ? *kept_text : own_text;
    wipe(text.str());
    SideTask writer([&] {
        const std::size_t size = json_size(vault_data);
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw VaultError("The vault is too large to encrypt.");
        }
        text.str().assign(size, '\0');
        write_json(vault_data, text.str().data());
    });
    SecretBytes key;
    try {
        key = _derive_key(password, h + header::SALT_OFFSET, params);
        writer.join();
    } catch (...) {
        writer.wait();
        wipe(text.str());
        throw;
    }
    const std::size_t text_size = text.str().size();
    prepare_heap_for_document(text_size);
    std::vector<std::uint8_t> out(header::SIZE + text_size + TAG_SIZE);
    std::memcpy(out.data(), h, header::SIZE);
    std::uint8_t* body = out.data() + header::SIZE;
    const auto* plain = reinterpret_cast<const std::uint8_t*>(text.str().data());
    CipherCtx ctx = new_gcm(key, h + header::NONCE_OFFSET, true);
    int len = 0;
    int fin = 0;
    if (feed_magic(ctx.get(), true) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, plain, static_cast<int>(text_size)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, body + text_size) != 1) {
        wipe(text.str());
        throw VaultError("The vault could not be encrypted.");
    }
    return out;
}

Value decrypt_bytes(const std::vector<std::uint8_t>& file, const std::string& password,
                    SecretString* text) {
    if (file.size() < header::SIZE) throw VaultCorruptError("File too short to be a valid vault.");
    const std::uint8_t* h = file.data();
    if (std::memcmp(h + header::MAGIC_OFFSET, MAGIC.data(), MAGIC.size()) != 0) {
        throw VaultCorruptError("Not a recognized vault file (bad magic bytes).");
    }
    if (h[header::VERSION_OFFSET] != FORMAT_VERSION) {
        throw VaultCorruptError("Unsupported vault format version: " +
                                std::to_string(h[header::VERSION_OFFSET]));
    }
    const KdfParams params{get_u32(h + header::MEM_OFFSET), get_u32(h + header::TIME_OFFSET),
                           h[header::LANES_OFFSET]};
    check_kdf_params(params);
    const SecretBytes key = _derive_key(password, h + header::SALT_OFFSET, params);

    const std::size_t body = file.size() - header::SIZE;
    if (body < TAG_SIZE) throw VaultAuthError("ciphertext shorter than the authentication tag");
    const std::size_t text_size = body - TAG_SIZE;
    CipherCtx ctx = new_gcm(key, h + header::NONCE_OFFSET, false);
    SecretString plain(std::string(text_size, '\0'));
    int len = 0;
    std::uint8_t tag[TAG_SIZE];
    std::memcpy(tag, h + header::SIZE + text_size, TAG_SIZE);
    if (feed_magic(ctx.get(), false) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.str().data()), &len,
                          h + header::SIZE, static_cast<int>(text_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.str().data()) + len,
                            &len) != 1) {
        throw VaultAuthError("authentication tag mismatch");
    }
    Value doc;
    try {
        doc = parse_json(plain.str());
    } catch (const JsonParseError& e) {
        throw VaultCorruptError(std::string("Vault data is not readable: ") + e.what() + ".");
    }
    check_shape(doc);
    if (text) *text = std::move(plain);
    return doc;
}

}  // namespace

std::vector<std::uint8_t> encrypt_vault(const Value& vault_data, const std::string& password,
                                        const KdfParams& params, SecretString* text) {
    return memory_as_os_error([&] { return encrypt_bytes(vault_data, password, params, text); });
}

Value decrypt_vault(const std::vector<std::uint8_t>& file, const std::string& password,
                    SecretString* text) {
    return memory_as_os_error([&] { return decrypt_bytes(file, password, text); });
}

FileStamp save_vault_file(const std::string& path, const Value& vault_data,
                          const std::string& password, const KdfParams& params, bool replace,
                          const std::function<void()>& before_replace, SecretString* text) {
    return write_vault_file(path,
                            std::make_shared<const std::vector<std::uint8_t>>(
                                encrypt_vault(vault_data, password, params, text)),
                            replace, before_replace);
}

namespace {

// Whether `path` still names the file open as `fd`. Without the folder lock
// another writer may have put its own temporary file there meanwhile; moving
// that into place could install a file still being written.
bool still_ours(const std::string& path, const struct stat& written) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == written.st_dev &&
           st.st_ino == written.st_ino;
}

}  // namespace

FileStamp write_vault_file(const std::string& vault_path, FileBytes shared, bool replace,
                           const std::function<void()>& before_replace) {
    const std::vector<std::uint8_t>& bytes = *shared;
    // Through a link (the program on a stick, the vault in a synced folder)
    // the file the link names is replaced, beside itself; the link stays.
    const std::string path = replace ? save_target(vault_path) : vault_path;
    // Writers of this vault on this machine take turns from here to the
    // rename: the temporary file, the check and the replacement are one
    // writer's alone. The lock is on the folder the file is replaced in.
    const FolderLock lock(path);
    if (!replace && anything_at(path)) throw VaultExistsError(path);
    const std::string tmp = path + ".tmp";
    // The new file keeps the permission bits, owner and group of the one it
    // replaces; a new vault is its owner's alone. A FIFO, device or socket
    // there is refused.
    FileAccess access = FileAccess::private_file();
    if (replace) {
        struct stat old;
        if (::stat(path.c_str(), &old) == 0) {
            if (S_ISFIFO(old.st_mode) || S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode) ||
                S_ISSOCK(old.st_mode))
                ::close(open_regular_for_reading(vault_path));  // throws NotAVaultFileError
            if (S_ISREG(old.st_mode)) access = FileAccess::same_as(old);
        }
    }
    const WrittenFile file = write_new_file(
        tmp, TempName::fixed,
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), access);
    const struct stat& st = file.st;
    // The rename keeps the file's device, inode, size and modification time.
    const FileStamp written = stamp_of(st, std::move(shared));
    if (before_replace) {
        try {
            before_replace();
        } catch (...) {
            if (still_ours(tmp, st)) ::unlink(tmp.c_str());
            throw;
        }
    }
    // Only without the lock can another writer have replaced the temporary
    // file; its own rename then installs its complete file, and this save is
    // refused rather than installing a half-written one.
    if (!lock.held() && !still_ours(tmp, st)) {
        throw OsError(EBUSY, tmp);
    }
    if (replace) {
        replace_file(tmp, path);
        return written;
    }
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder_of(path);
        return written;
    }
    const int err = errno;
    if (err != EEXIST && err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        throw OsError(err, tmp, path);
    }
    // A dangling link counts as nothing, as it does for the lock screens'
    // existence test, so it is replaced. So is everything on a file system
    // that cannot refuse to replace atomically. The last check narrows the
    // window for a vault appearing meanwhile to the rename itself.
    if (anything_at(path) || (err == EEXIST && !dangling_link(path))) {
        ::unlink(tmp.c_str());
        throw VaultExistsError(path);
    }
    replace_file(tmp, path);
    return written;
}

Value load_vault_file(const std::string& path, const std::string& password) {
    return decrypt_vault(read_vault_file(path), password);
}

std::vector<std::uint8_t> read_vault_file(const std::string& path, struct stat* metadata) {
    const int fd = open_regular_for_reading(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return memory_as_os_error([&] {
        std::vector<std::uint8_t> out;
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        if (metadata) {
            if (!known) throw OsError(errno, path);
            *metadata = st;
        }
        if (known && S_ISREG(st.st_mode) && st.st_size > 0) {
            prepare_heap_for_document(static_cast<std::size_t>(st.st_size));
            out.reserve(static_cast<std::size_t>(st.st_size));
        }
        read_chunks(fd, path, [&](const std::uint8_t* data, std::size_t n) {
            out.insert(out.end(), data, data + n);
        });
        return out;
    });
}

StampedFile read_stamped(const std::string& path) {
    struct stat st;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(read_vault_file(path, &st));
    return StampedFile{stamp_of(st, std::move(bytes))};
}

Value new_vault_plaintext() {
    Object doc;
    doc.emplace_back("version", Value::integer(FORMAT_VERSION));
    doc.emplace_back("entries", Value(Array{}));
    return Value(std::move(doc));
}

Value make_entry(const std::string& title, const std::string& username, const std::string& password,
                 const std::string& url, const std::string& notes) {
    return make_entry_at(modification_stamp(), title, username, password, url, notes);
}

Value make_entry_at(const std::string& stamp, const std::string& title, const std::string& username,
                    const std::string& password, const std::string& url, const std::string& notes) {
    Object e;
    e.emplace_back("id", Value(new_uuid4()));
    e.emplace_back("title", Value(title));
    e.emplace_back("username", Value(username));
    e.emplace_back("password", Value(password));
    e.emplace_back("url", Value(url));
    e.emplace_back("notes", Value(notes));
    e.emplace_back("created", Value(stamp));
    e.emplace_back("modified", Value(stamp));
    return Value(std::move(e));
}

std::string modification_stamp() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto secs = time_point_cast<seconds>(now);
    auto micros = (now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    if (micros < 0) {  // before 1970: keep the fraction positive
        micros += 1000000;
        --t;
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    if (micros != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", (long long)micros);
    return std::string(buf, n) + "+00:00";
}

std::string new_uuid4() {
    std::uint8_t b[16];
    random_bytes(b, sizeof b);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xF];
    }
    return out;
}

}  // namespace lockwren::core
