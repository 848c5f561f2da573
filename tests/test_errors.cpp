// The core's one exception family: every error is caught as Error, its kind
// says what failed, and the user's words come from the kind and the detail.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <string>

#include "core/error_words.h"
#include "core/files.h"
#include "core/json_value.h"
#include "core/merge_save.h"
#include "core/os_error.h"
#include "core/texts.h"
#include "core/transfer/import.h"
#include "core/vault.h"

using namespace lockwren::core;

TEST(Errors, EveryErrorOfTheCoreIsAnErrorOfItsKindInItsWords) {
    const std::string os_text = OsError(EACCES, "v").what();
    const std::string auth_text = VaultAuthError("tag").what();
    const struct Case {
        const char* name;
        std::function<void()> raise;
        ErrorKind kind;
        std::string on_unlock, on_save;
    } cases[] = {
        {"random source", [] { throw VaultError("No random."); }, ErrorKind::failed,
         "Could not read vault file: No random.", "Could not write vault file:\nNo random."},
        {"corrupt", [] { throw VaultCorruptError("Bad."); }, ErrorKind::corrupt,
         "Vault file problem: Bad.", "Could not write vault file:\nBad."},
        {"not a file", [] { throw NotAVaultFileError("A FIFO."); }, ErrorKind::not_a_file,
         "Vault file problem: A FIFO.", "Could not write vault file:\nA FIFO."},
        {"wrong password", [] { throw VaultAuthError("tag"); }, ErrorKind::wrong_password,
         "Incorrect password.", auth_text},
        {"exists", [] { throw VaultExistsError("v"); }, ErrorKind::exists,
         std::string(texts::VAULT_NOT_REPLACED), std::string(texts::VAULT_NOT_REPLACED)},
        {"changed, other password",
         [] { throw VaultChangedError(ErrorKind::changed_wrong_password); },
         ErrorKind::changed_wrong_password, std::string(texts::CHANGED_WRONG_PASSWORD),
         std::string(texts::CHANGED_WRONG_PASSWORD)},
        {"changed, no vault", [] { throw VaultChangedError(ErrorKind::changed_not_a_vault); },
         ErrorKind::changed_not_a_vault, std::string(texts::CHANGED_NOT_A_VAULT),
         std::string(texts::CHANGED_NOT_A_VAULT)},
        {"changed, too often", [] { throw VaultChangedError(ErrorKind::changed_too_often); },
         ErrorKind::changed_too_often, std::string(texts::CHANGED_TOO_OFTEN),
         std::string(texts::CHANGED_TOO_OFTEN)},
        {"import", [] { throw transfer::ImportError("Not CSV."); }, ErrorKind::import_refused,
         "Could not read vault file: Not CSV.", "Could not write vault file:\nNot CSV."},
        {"file call", [] { throw OsError(EACCES, "v"); }, ErrorKind::os,
         "Could not read vault file: " + os_text, "Could not write vault file:\n" + os_text},
        {"folder busy", [] { throw FolderBusyError("/media/stick", 30000); },
         ErrorKind::folder_busy,
         "Could not read vault file: " + texts::folder_busy("'/media/stick'", 30),
         "Could not write vault file:\n" + texts::folder_busy("'/media/stick'", 30)},
        {"JSON", [] { parse_json("{"); }, ErrorKind::not_json,
         "Unexpected failure: invalid JSON at byte 1",
         "Unexpected failure: invalid JSON at byte 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            const auto thrown = std::current_exception();
            EXPECT_EQ(user_message(Action::unlock, thrown), c.on_unlock);
            EXPECT_EQ(user_message(Action::save, thrown), c.on_save);
        }
    }
}
