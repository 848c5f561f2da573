#include "core/error_words.h"

#include <new>

#include "core/merge_save.h"
#include "core/os_error.h"
#include "core/texts.h"
#include "core/vault.h"

namespace lockwren::core {

namespace {

std::string prefixed(std::string_view prefix, const char* what) {
    return std::string(prefix) + what;
}

// An error's own sentence under the head of the action it stopped.
std::string under_action(Action action, const char* what) {
    switch (action) {
        case Action::create:
            return prefixed(texts::CANNOT_CREATE, what);
        case Action::unlock:
            return prefixed(texts::CANNOT_READ, what);
        case Action::save:
            return prefixed(texts::CANNOT_WRITE, what);
        case Action::generate:
            return prefixed(texts::NO_PASSWORD_GENERATED, what);
        case Action::other:
            break;
    }
    return what;
}

}  // namespace

std::string user_message(Action action, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultExistsError&) {
        return std::string(texts::VAULT_NOT_REPLACED);
    } catch (const VaultChangedError& e) {
        // Its message already says that the file changed elsewhere and was kept.
        return e.what();
    } catch (const VaultAuthError& e) {
        if (action == Action::unlock) return std::string(texts::INCORRECT_PASSWORD);
        return e.what();
    } catch (const VaultCorruptError& e) {
        switch (action) {
            case Action::create:
                return prefixed(texts::CANNOT_CREATE, e.what());
            case Action::save:
                return prefixed(texts::CANNOT_WRITE, e.what());
            default:
                return prefixed(texts::VAULT_FILE_PROBLEM, e.what());
        }
    } catch (const VaultError& e) {
        // The random source or the cipher failed, or (outside the vault) an
        // import file was refused: its own sentence, under the action's head.
        return under_action(action, e.what());
    } catch (const OsError& e) {
        return under_action(action, e.what());
    } catch (const std::bad_alloc&) {
        return std::string(texts::OUT_OF_MEMORY);
    } catch (const std::exception& e) {
        return prefixed(texts::UNEXPECTED_FAILURE, e.what());
    } catch (...) {
    }
    return std::string(texts::UNEXPECTED_FAILURE) + "unknown error";
}

}  // namespace lockwren::core
