// Vault file format, key derivation costs, encryption and the atomic save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/os_error.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"
#include "support/privileges.h"

namespace fs = std::filesystem;
using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::read_bytes;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;
using lockwren::testing::write_bytes;

namespace {

// Reads four bytes, lowest first, so 00 00 01 00 gives 65536. The top byte is widened to unsigned
// before its shift because a byte is promoted to int, where 0x80 or more moved up by 24 would land
// in the sign bit. The caller must make sure that off + 3 is inside the vector, as nothing here
// checks it.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | std::uint32_t(b[off + 3]) << 24;
}

// Inverse of u32_at: byte i gets bits 8*i to 8*i+7, and the cast drops the rest. For example
// 1048577 (0x00100001) is stored as 01 00 10 00. It overwrites in place and does not grow the
// vector.
void set_u32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One entry whose fields hold what a JSON writer can get wrong: non-ASCII text, quotes, a
// backslash and a line break. Each call makes a new entry with its own id, so two results are not
// equal; a test that compares for equality has to keep one value and reuse it.
Value sample_vault() {
    Value v = new_vault_plaintext();
    v.find("entries")->as_array().push_back(
        make_entry("Bank — Zürich", "jörg", "p@ss \"q\" \\", "https://x", "line one\nline two"));
    return v;
}

}  // namespace

TEST(VaultFormat, EmptyVaultIs91BytesWithTheDefaultHeader) {
    const auto bytes = encrypt_vault(new_vault_plaintext(), "correct horse", CHEAP);
    // The size is 46 bytes of header, 29 bytes of JSON text and 16 more that encryption adds. The
    // header is 8 bytes of magic, 1 of version, 4 of memory cost, 4 of passes, 1 of lanes, 16 of
    // salt and 12 of nonce. ASSERT stops the test here, so the indexing below cannot run past a
    // shorter result.
    ASSERT_EQ(bytes.size(), 91u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "LKWRVLT1");
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(u32_at(bytes, 9), 8u);
    EXPECT_EQ(u32_at(bytes, 13), 1u);
    EXPECT_EQ(bytes[17], 1);
    EXPECT_EQ(to_json(decrypt_vault(bytes, "correct horse")), R"({"version": 1, "entries": []})");

    // Without a costs argument the real defaults apply, so this call does a 64 MiB derivation. The
    // numbers below are written out rather than taken from the constants, so that changing a
    // default makes this test fail.
    const auto defaults = encrypt_vault(new_vault_plaintext(), "correct horse");
    EXPECT_EQ(u32_at(defaults, 9), 65536u);
    EXPECT_EQ(u32_at(defaults, 13), 3u);
    EXPECT_EQ(defaults[17], 4);
}

TEST(VaultFormat, FixturesFromAnotherImplementationOpenAndReencodeExactly) {
    struct Case {
        const char* name;
        const char* password;
    } cases[] = {{"empty", "correct horse battery"}, {"rich", "pässwörd ñ 🔑"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = FIXTURES_DIR;
        const Value v =
            load_vault_file((dir / (std::string(c.name) + ".lkwr")).string(), c.password);
        // Compares the decrypted text and not the encrypted file, which differs on each save
        // because of its random salt and nonce. Key order, spacing and escaping must all match the
        // stored JSON byte for byte.
        EXPECT_EQ(to_json(v), read_text(dir / (std::string(c.name) + ".json")));
    }
}

// A session keeps the text it decrypted or encrypted as the base of a later
// merge: it must be exactly the payload, and nothing of it may outlive a
// failed encryption.
TEST(VaultFormat, TheTextKeptIsExactlyThePayload) {
    const fs::path dir = FIXTURES_DIR;
    SecretString opened;
    const Value rich = decrypt_vault(read_bytes(dir / "rich.lkwr"), "pässwörd ñ 🔑", &opened);
    EXPECT_EQ(opened.str(), read_text(dir / "rich.json"));

    // The string starts out filled so that the check below also shows the old content is replaced
    // and not appended to.
    SecretString written("left from before");
    const auto bytes = encrypt_vault(rich, "pw", CHEAP, &written);
    EXPECT_EQ(written.str(), to_json(rich));
    SecretString reopened;
    EXPECT_EQ(decrypt_vault(bytes, "pw", &reopened), rich);
    EXPECT_EQ(reopened.str(), written.str());

    // Costs the derivation refuses: the text was being written meanwhile.
    EXPECT_ANY_THROW(encrypt_vault(rich, "pw", KdfParams{1, 1, 1}, &written));
    // The two directions treat the caller's string differently on failure: a failed encryption
    // empties it, while a failed decryption, checked next, leaves the earlier text in place.
    EXPECT_TRUE(written.str().empty());
    EXPECT_THROW(decrypt_vault(bytes, "wrong", &reopened), VaultAuthError);
    EXPECT_EQ(reopened.str(), to_json(rich));  // as it was
}

TEST(VaultFormat, StructuralChecksComeInOrderAndBeforeKeyDerivation) {
    auto valid = encrypt_vault(new_vault_plaintext(), "pw", CHEAP);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // The header takes 46 bytes, so 45 is the longest input that is still too short.
    cases.push_back({"45 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 45),
                     "File too short to be a valid vault."});
    cases.push_back({"empty file", {}, "File too short to be a valid vault."});
    // With two faults at once, the message shows which check runs first: the magic bytes are
    // judged before the version.
    auto bad_both = valid;
    bad_both[0] = 'X';
    bad_both[8] = 2;
    cases.push_back(
        {"magic and version wrong", bad_both, "Not a recognized vault file (bad magic bytes)."});
    auto v2 = valid;
    v2[8] = 2;
    cases.push_back({"version 2", v2, "Unsupported vault format version: 2"});
    auto v255 = valid;
    v255[8] = 255;
    cases.push_back({"version 255", v255, "Unsupported vault format version: 255"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            decrypt_vault(c.bytes, "pw");
            ADD_FAILURE() << "accepted";
        } catch (const VaultCorruptError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(VaultFormat, HeaderOnlyFileWithDefaultCostsFailsAuthentication) {
    // No costs are passed, so the derivation uses the defaults and this test is slower than those
    // using CHEAP.
    auto bytes = encrypt_vault(new_vault_plaintext(), "pw");
    // Cuts the file right after the nonce, leaving no ciphertext at all. 46 bytes pass the length
    // check, so the refusal has to come from authentication and not from the "too short" error
    // tested above.
    bytes.resize(46);
    EXPECT_THROW(decrypt_vault(bytes, "pw"), VaultAuthError);
}

TEST(VaultFormat, WrongPasswordAndFlippedBitGiveTheSameError) {
    const auto bytes = encrypt_vault(sample_vault(), "right password", CHEAP);
    auto flipped = bytes;
    // Offset 60 lies past the 46-byte header, in the encrypted payload, so the header still parses
    // and the same key is derived; only authentication can notice the change.
    flipped[60] ^= 0x01;
    std::string messages[2];
    int i = 0;
    // Both literals decay to const char*, which gives the two pairs one type, as a braced list in
    // a range-for requires. The index moves on only when the expected error is caught.
    for (auto [data, pw] :
         {std::pair{bytes, "wrong password"}, std::pair{flipped, "right password"}}) {
        try {
            decrypt_vault(data, pw);
            ADD_FAILURE() << "accepted";
        } catch (const VaultAuthError& e) {
            messages[i++] = e.what();
        }
    }
    EXPECT_EQ(messages[0], messages[1]);
    // Needed because two calls that threw nothing would leave two empty strings, which compare
    // equal.
    EXPECT_FALSE(messages[0].empty());
}

TEST(VaultFormat, PasswordsAreUtf8WithoutNormalisation) {
    // The hyphen after each accent also ends the hex escape. A hex digit there, such as "e", would
    // be read as part of the escape.
    const std::string precomposed = "caf\xC3\xA9-secret";  // é as U+00E9
    const std::string decomposed = "cafe\xCC\x81-secret";  // e + U+0301
    const auto bytes = encrypt_vault(sample_vault(), precomposed, CHEAP);
    EXPECT_NO_THROW(decrypt_vault(bytes, precomposed));
    EXPECT_THROW(decrypt_vault(bytes, decomposed), VaultAuthError);
}

TEST(VaultFormat, EverySaveHasFreshSaltAndNonce) {
    const Value data = sample_vault();
    const auto a = encrypt_vault(data, "pw", CHEAP);
    const auto b = encrypt_vault(data, "pw", CHEAP);
    // Bytes 18 to 33 are the salt and 34 to 45 the nonce. They are compared separately, since a
    // fixed nonce would go unnoticed if a changing salt were part of the same comparison.
    EXPECT_NE(std::vector(a.begin() + 18, a.begin() + 34),
              std::vector(b.begin() + 18, b.begin() + 34));
    EXPECT_NE(std::vector(a.begin() + 34, a.begin() + 46),
              std::vector(b.begin() + 34, b.begin() + 46));
    EXPECT_EQ(decrypt_vault(a, "pw"), data);
    EXPECT_EQ(decrypt_vault(b, "pw"), data);
}

TEST(VaultFormat, NonAsciiTextIsRawUtf8InThePayload) {
    const Value data = sample_vault();
    const std::string payload = to_json(data);
    EXPECT_NE(payload.find("Bank — Zürich"), std::string::npos);
    // In a raw string the backslash and the n are two characters, so this expects the line break
    // to be written as an escape, while the non-ASCII letters above stay as they are.
    EXPECT_NE(payload.find(R"("line one\nline two")"), std::string::npos);
    EXPECT_NE(payload.find(R"("p@ss \"q\" \\")"), std::string::npos);
}

TEST(VaultCosts, FileWithOwnCostsOpensAndIsRewrittenWithDefaults) {
    TempDir dir;
    // These costs differ from both CHEAP and the defaults. The load gets only a password, so it
    // has to take them from the header, and the save, given no costs, must not carry them over.
    write_bytes(dir.vault(), encrypt_vault(sample_vault(), "pw", KdfParams{16, 2, 2}));
    Value v = load_vault_file(dir.vault(), "pw");
    save_vault_file(dir.vault(), v, "pw");
    const auto rewritten = read_bytes(dir.vault());
    EXPECT_EQ(u32_at(rewritten, 9), DEFAULT_MEMORY_KB);
    EXPECT_EQ(u32_at(rewritten, 13), DEFAULT_TIME_COST);
    EXPECT_EQ(rewritten[17], DEFAULT_PARALLELISM);
    EXPECT_EQ(load_vault_file(dir.vault(), "pw"), v);
}

// The table probes each limit by itself: zero passes, zero lanes, less than 8 KiB per lane (31 for
// 4 lanes, 7 for 1), more than 1048576 KiB, and too large a product of memory and passes. The
// accepted edges put that product at 3145728 at most, while 1048576 × 4 = 4194304 and 65536 × 49 =
// 3211264 are refused.
TEST(VaultCosts, HeaderCostsOutsideTheBoundsAreRefusedBeforeDerivation) {
    const auto valid = encrypt_vault(new_vault_plaintext(), "pw", CHEAP);
    struct Case {
        std::uint32_t mem, time;
        std::uint8_t lanes;
    } refused[] = {{64, 0, 1},      {64, 1, 0},      {31, 1, 4},
                   {7, 1, 1},       {1048577, 1, 1}, {0xFFFFFFFF, 0xFFFFFFFF, 255},
                   {1048576, 4, 1}, {65536, 49, 4},  {1024, 0xFFFFFFFF, 1}};
    for (const auto& c : refused) {
        auto bytes = valid;
        set_u32(bytes, 9, c.mem);
        set_u32(bytes, 13, c.time);
        bytes[17] = c.lanes;
        // The message repeats the refused numbers as unsigned decimals. to_string promotes the
        // one-byte lane count to int, so 255 appears as digits and not as a character.
        const std::string expected =
            "Unsupported key-derivation parameters: " + std::to_string(c.mem) + " KiB, " +
            std::to_string(c.time) + " passes, " + std::to_string(c.lanes) + " lanes.";
        try {
            decrypt_vault(bytes, "pw");
            ADD_FAILURE() << expected;
        } catch (const VaultCorruptError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
    // The edges themselves are accepted.
    for (KdfParams ok : {KdfParams{32, 1, 4}, KdfParams{1048576, 3, 1}, KdfParams{65536, 48, 4},
                         KdfParams{8, 393216, 1}}) {
        EXPECT_NO_THROW(check_kdf_params(ok));
    }
    // And a file with accepted but altered costs fails authentication.
    auto altered = valid;
    // The file was made with 8 KiB. 16 is within the bounds, so the header is accepted, but
    // another memory cost derives another key.
    set_u32(altered, 9, 16);
    EXPECT_THROW(decrypt_vault(altered, "pw"), VaultAuthError);
}

TEST(VaultCosts, DerivationIsArgon2idVersion13) {
    // RFC 9106-style known answer, computed with the argon2 command-line tool:
    // echo -n password | argon2 somesaltsomesalt -id -t 2 -k 64 -p 1 -l 32 -r
    const std::uint8_t salt[16] = {'s', 'o', 'm', 'e', 's', 'a', 'l', 't',
                                   's', 'o', 'm', 'e', 's', 'a', 'l', 't'};
    const SecretBytes key = _derive_key("password", salt, KdfParams{64, 2, 1});
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Writes each byte as two digits, high half first, so 0x1a becomes "1a". The 64 digits
    // expected below therefore also fix the key length at 32 bytes.
    for (std::size_t i = 0; i < key.size(); ++i) {
        out += hex[key.data()[i] >> 4];
        out += hex[key.data()[i] & 15];
    }
    EXPECT_EQ(out, "1a98fba8e6394425c9bdc333a9c750aaf811df070f5fb4a5788e1cf4db5793a1");
}

// GoogleTest builds a new fixture object for each test, so every test has a directory of its own,
// while the suite setup runs once before the first. That setup matters for the read-only test: a
// process allowed to override file permissions, as root normally is, could still write into a
// directory with mode 0555.
class VaultSave : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lockwren::testing::drop_file_override_capabilities(); }
    TempDir dir;
};

TEST_F(VaultSave, WritesAtomicallyAndLeavesNoTemporaryFile) {
    save_vault_file(dir.vault(), sample_vault(), "pw", CHEAP);
    const Value loaded = load_vault_file(dir.vault(), "pw");
    // The second sample_vault() call makes an entry with another id, so the two texts cannot be
    // equal and only their lengths are compared.
    EXPECT_EQ(to_json(loaded).size(), to_json(sample_vault()).size());
    EXPECT_EQ(loaded.find("entries")->as_array().size(), 1u);
    EXPECT_FALSE(fs::exists(dir.vault() + ".tmp"));
}

TEST_F(VaultSave, FailedRenameKeepsTheOldVaultAndTheNewBytesInTmp) {
    // A non-empty directory at the vault path cannot be replaced by a file.
    fs::create_directory(dir.vault());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the save starts. It also makes the directory non-empty.
    std::ofstream(dir.vault() + "/keep") << "old";
    try {
        save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP);
        FAIL() << "rename succeeded";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_number(), EISDIR);
        // A failed rename names both paths, source first, which tells it apart from a failure to
        // create the temporary file, where only that one path is named.
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 21] Is a directory: '" + dir.vault() + ".tmp' -> '" + dir.vault() + "'");
    }
    EXPECT_EQ(read_text(dir.vault() + "/keep"), "old");
    // The new data was completely written before the rename was tried, so the leftover file is a
    // full vault that opens with the same password.
    EXPECT_EQ(decrypt_vault(read_bytes(dir.vault() + ".tmp"), "pw"), new_vault_plaintext());
}

TEST_F(VaultSave, ReadOnlyDirectoryRaisesPermissionErrorAndKeepsTheVault) {
    save_vault_file(dir.vault(), sample_vault(), "pw", CHEAP);
    const auto before = read_bytes(dir.vault());
    // Replacing a file depends on write permission for the directory, not for the file, so this
    // blocks the save when it tries to create the temporary file. The old vault stays readable.
    chmod(dir.path().c_str(), 0555);
    try {
        save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP);
        FAIL() << "saved into a read-only directory";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 13] Permission denied: '" + dir.vault() + ".tmp'");
    }
    EXPECT_EQ(read_bytes(dir.vault()), before);
    // Write permission has to come back before the next save, and before anything in the directory
    // can be deleted.
    chmod(dir.path().c_str(), 0700);
    save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP);
    EXPECT_EQ(load_vault_file(dir.vault(), "pw"), new_vault_plaintext());
}

TEST_F(VaultSave, FullDiskRaisesNoSpaceAndKeepsTheVault) {
    const fs::path mnt = dir.path() / "small";
    fs::create_directory(mnt);
    // Mounting needs a privilege that ordinary users and many containers lack, so a refusal skips
    // the test instead of failing it.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    }
    const std::string vault = (mnt / "vault.lkwr").string();
    save_vault_file(vault, new_vault_plaintext(), "pw", CHEAP);
    const auto before = read_bytes(vault);
    Value big = new_vault_plaintext();
    // The 20000-character password alone is larger than the 16 KiB file system, so the write must
    // fail however little the first vault occupies.
    big.find("entries")->as_array().push_back(make_entry("big", "", std::string(20000, 'x')));
    try {
        save_vault_file(vault, big, "pw", CHEAP);
        // ADD_FAILURE lets the test go on, so the umount at the end is still reached.
        ADD_FAILURE() << "saved beyond the disk's size";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 28] No space left on device");
    }
    EXPECT_EQ(read_bytes(vault), before);
    // A directory cannot be removed while something is mounted on it, so this comes before the
    // fixture's directory is cleaned up.
    umount(mnt.c_str());
}

TEST_F(VaultSave, ChangeRefusedByAFullDiskSavesOnceSpaceIsFreed) {
    const fs::path mnt = dir.path() / "small";
    fs::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    }
    const std::string vault = (mnt / "vault.lkwr").string();
    save_vault_file(vault, sample_vault(), "pw", CHEAP);
    const auto before = read_bytes(vault);
    // Some other file takes the rest of the space.
    const std::string filler = (mnt / "filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'f');
    // A partial write returns a positive count and the loop goes on; it ends only when write
    // returns an error or zero. By then there is no room left for the temporary file's data.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);

    Value changed = sample_vault();
    changed.find("entries")->as_array().push_back(
        make_entry("added while the disk was full", "me", std::string(3000, 'x')));
    try {
        save_vault_file(vault, changed, "pw", CHEAP);
        ADD_FAILURE() << "saved onto a full disk";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 28] No space left on device");
    }
    // The old vault survives because the new bytes go to a separate file first. This also means
    // that a save needs room for both versions at once.
    EXPECT_EQ(read_bytes(vault), before);

    fs::remove(filler);
    // Saves the same value that was refused before, showing that the failed attempt left the
    // change intact in memory and nothing on disk that blocks a retry.
    save_vault_file(vault, changed, "pw", CHEAP);
    EXPECT_EQ(load_vault_file(vault, "pw"), changed);
    EXPECT_FALSE(fs::exists(vault + ".tmp"));
    umount(mnt.c_str());
}

TEST_F(VaultSave, CreatingNeverReplacesAnExistingVault) {
    // The content is not a valid vault on purpose: what counts is that something exists at the
    // path, not whether it could be opened.
    std::ofstream(dir.vault()) << "someone else's vault";
    EXPECT_THROW(save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP, false),
                 VaultExistsError);
    EXPECT_EQ(read_text(dir.vault()), "someone else's vault");
    fs::remove(dir.vault());
    save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP, false);
    EXPECT_EQ(load_vault_file(dir.vault(), "pw"), new_vault_plaintext());
}

// Creating counts what is at the vault path as the lock screens do: a link by
// its target, so a dangling link is nothing and is replaced, while a file, a
// directory or a link to either is refused.
TEST_F(VaultSave, CreatingReplacesADanglingLinkAndNothingElse) {
    // The target for the link-to-a-file case. It lies outside the vault path, so the test can
    // check separately that the link and the file behind it are both unchanged.
    const fs::path elsewhere = dir.path() / "elsewhere";
    // `kept` tells, for what must be refused, that it is still there unchanged.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<bool()> kept;
    } cases[] = {
        {"dangling link", [&] { fs::create_symlink(dir.path() / "gone", dir.vault()); }, nullptr},
        {"dangling link into a missing folder",
         [&] { fs::create_symlink(dir.path() / "gone" / "deeper", dir.vault()); }, nullptr},
        {"file", [&] { std::ofstream(dir.vault()) << "x"; },
         [&] { return read_text(dir.vault()) == "x"; }},
        {"directory", [&] { fs::create_directory(dir.vault()); },
         [&] { return fs::is_directory(fs::symlink_status(dir.vault())); }},
        {"link to a file",
         [&] {
             std::ofstream(elsewhere) << "x";
             fs::create_symlink(elsewhere, dir.vault());
         },
         [&] { return fs::is_symlink(dir.vault()) && read_text(elsewhere) == "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link itself and not its target, so "elsewhere" is cleared
        // separately to give each case a clean start.
        fs::remove_all(dir.vault());
        fs::remove_all(elsewhere);
        c.make();
        // An empty function marks the cases where creation must succeed. The result has to be a
        // regular file at the vault path, not a link that now leads somewhere.
        if (!c.kept) {
            save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP, false);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.vault())));
            EXPECT_EQ(load_vault_file(dir.vault(), "pw"), new_vault_plaintext());
        } else {
            EXPECT_THROW(save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP, false),
                         VaultExistsError);
            EXPECT_TRUE(c.kept());
        }
        // symlink_status looks at the link itself. A plain exists follows links and would report a
        // dangling one as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.vault() + ".tmp")));
        // "gone" is what the dangling links point at or through. If it existed now, the save would
        // have followed the link instead of replacing it.
        EXPECT_FALSE(fs::exists(dir.path() / "gone"));
    }
}

// Whatever is found at the temporary path is removed, never written through:
// a link there to a file elsewhere leaves that file as it was.
TEST_F(VaultSave, LinkAtTheTemporaryPathIsReplacedNotFollowed) {
    const fs::path victim = dir.path() / "victim.txt";
    const fs::path missing = dir.path() / "missing.txt";
    const Value doc = sample_vault();
    // Two targets are needed because following the link would show differently: an existing file
    // would be overwritten, a missing one would be created. Each is tried with both replace and
    // create, which makes four rounds.
    for (const fs::path& target : {victim, missing}) {
        SCOPED_TRACE(target);
        for (const bool replace : {true, false}) {
            // With replace set to false, a vault left by the previous round would be refused, so
            // the path is cleared first. On the first round there is nothing to remove, and
            // fs::remove accepts that.
            fs::remove(dir.vault());
            std::ofstream(victim) << "not a vault";
            fs::remove(missing);
            fs::create_symlink(target, dir.vault() + ".tmp");
            save_vault_file(dir.vault(), doc, "pw", CHEAP, replace);
            EXPECT_EQ(load_vault_file(dir.vault(), "pw"), doc);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.vault())));
            EXPECT_EQ(read_text(victim), "not a vault");
            EXPECT_FALSE(fs::exists(missing));
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.vault() + ".tmp")));
        }
    }
}

TEST_F(VaultSave, LoadingADirectoryOrMissingFileRaisesTheSystemError) {
    fs::create_directory(dir.vault());
    try {
        load_vault_file(dir.vault(), "pw");
        FAIL();
    } catch (const OsError& e) {
        // On Linux a directory can be opened for reading and the error comes only from the read
        // itself. The message must name the path all the same.
        EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir.vault() + "'");
    }
    const std::string missing = (dir.path() / "nope.lkwr").string();
    EXPECT_THROW(load_vault_file(missing, "pw"), OsError);
}

TEST(VaultData, EntriesAndStamps) {
    const Value e = make_entry("t", "u", "p", "h", "n");
    std::vector<std::string> keys;
    for (const auto& m : e.as_object()) keys.push_back(m.first);
    // The order is part of the check, because a vector comparison is positional and the objects
    // are written out as JSON text.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "username", "password", "url", "notes",
                                              "created", "modified"}));
    // Both fields must come from a single stamp; two readings of the clock could differ by
    // microseconds.
    EXPECT_EQ(e.string_or_empty("created"), e.string_or_empty("modified"));
    const std::string id = e.string_or_empty("id");
    // A version 4 UUID in lower case: 32 hex digits and 4 hyphens, grouped 8-4-4-4-12. Index 14
    // opens the third group and holds the version; index 19 opens the fourth, where the variant
    // allows only 8, 9, a or b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(make_entry("t").string_or_empty("id"), id);

    const std::string stamp = modification_stamp();
    // 2026-01-02T03:04:05.123456+00:00, or without ".123456" on a whole second.
    EXPECT_TRUE(stamp.size() == 32 || stamp.size() == 25) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
    EXPECT_EQ(stamp[10], 'T');
}

// Each payload is encrypted properly and opened with the right password, so authentication
// succeeds and the error has to come from reading the text. A missing "entries" gives the same
// message as one of the wrong type, and the 1000 nested lists must end in an error about nesting
// instead of exhausting the stack.
TEST(VaultData, UnreadablePayloadsAreCorruptNotCrashes) {
    struct Case {
        std::string payload;
        const char* starts;
    } cases[] = {
        {"not json", "Vault data is not readable: invalid JSON"},
        {"[1, 2]", "Vault data is not readable: not a JSON object."},
        {R"({"entries": {}})", "Vault data is not readable: \"entries\" is not a list."},
        {R"({"version": 1})", "Vault data is not readable: \"entries\" is not a list."},
        {R"({"entries": [1]})", "Vault data is not readable: an entry is not a JSON object."},
        {"{\"entries\": [], \"x\": \"\xff\"}", "Vault data is not readable: invalid JSON"},
        {std::string(1000, '[') + std::string(1000, ']'), "Vault data is not readable: nesting"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the 2000 brackets of the last case do not flood a failure
        // report.
        SCOPED_TRACE(c.payload.substr(0, 40));
        // Encrypt raw text by wrapping it as a "number" so the writer copies it verbatim.
        const auto bytes = encrypt_vault(Value(Number{c.payload}), "pw", CHEAP);
        try {
            decrypt_vault(bytes, "pw");
            ADD_FAILURE() << "accepted";
        } catch (const VaultCorruptError& e) {
            // rfind with position 0 can only match at the very start, so this is a prefix test. It
            // leaves room for details after the fixed part of the message, which must still end in
            // a full stop.
            EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0u) << e.what();
            EXPECT_EQ(std::string(e.what()).back(), '.');
        }
    }
}
