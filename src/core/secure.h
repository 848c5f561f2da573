// Buffers for secrets: wiped with OPENSSL_cleanse before their memory is released.
#pragma once

#include <openssl/crypto.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lockwren::core {

// Wipes the whole capacity, not just the size: bytes past the end may hold
// an older, longer value of the same string.
inline void wipe(std::string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

inline void wipe(std::vector<std::uint8_t>& v) {
    if (v.capacity() > 0) OPENSSL_cleanse(v.data(), v.capacity());
    v.clear();
}

// A byte buffer that never outlives its contents.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : bytes_(n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            wipe(bytes_);
            bytes_ = std::move(o.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { wipe(bytes_); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    void resize(std::size_t n) { bytes_.resize(n); }
    std::vector<std::uint8_t>& vec() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A string that is wiped when it goes away; for passwords and plaintext JSON.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    // A short text's characters are copied out of the string object by a
    // move and stay behind there; they are wiped.
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { wipe(o.s_); }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            wipe(s_);
            s_ = std::move(o.s_);
            wipe(o.s_);
        }
        return *this;
    }
    ~SecretString() { wipe(s_); }
    std::string& str() { return s_; }
    const std::string& str() const { return s_; }

  private:
    std::string s_;
};

// Whether the program's free() overwrites every block it takes back (see
// heap_wipe.cpp, linked into the programs only). A document about to be
// freed then needs no second pass of its own; its short strings, which live
// inside other objects, still do.
bool freed_memory_is_wiped() noexcept;
// Called once by the program's free() replacement with its switch.
void wipe_on_free_switch(const std::atomic<bool>* on) noexcept;

// Overwrites the stack below the caller, which the unlock and save paths
// used for their frames: keys, password copies and parser state.
void scrub_stack();

}  // namespace lockwren::core
