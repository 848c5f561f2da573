/*
 * Turns a caught exception into the sentence a user reads. user_message recovers the type by
 * rethrowing, and words_for then chooses by error kind and by the action that was stopped. Refused
 * conflict copies take their own path through refused_copy_words, which names the copy instead of
 * an action.
 */
#include "core/error_words.h"

#include <new>

#include "core/texts.h"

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
    // An action without a head of its own leaves the error's sentence bare.
    return what;
}

std::string words_for(Action action, const Error& e) {
    switch (e.kind()) {
        case ErrorKind::exists:
            return std::string(texts::VAULT_NOT_REPLACED);
        case ErrorKind::changed_wrong_password:
        case ErrorKind::changed_not_a_vault:
        case ErrorKind::changed_too_often:
            // The detail in what() is not shown for these three; their sentences are fixed and
            // shared with callers of error_sentence.
            return error_sentence(e.kind());
        case ErrorKind::wrong_password:
            // Only an unlock gets the fixed sentence; under another action the error's own detail
            // is shown without a head.
            if (action == Action::unlock) return std::string(texts::INCORRECT_PASSWORD);
            return e.what();
        case ErrorKind::corrupt:
        case ErrorKind::not_a_file:
            switch (action) {
                case Action::create:
                    return prefixed(texts::CANNOT_CREATE, e.what());
                case Action::save:
                    return prefixed(texts::CANNOT_WRITE, e.what());
                // Unlocking, generating and other actions share this head.
                default:
                    return prefixed(texts::VAULT_FILE_PROBLEM, e.what());
            }
        case ErrorKind::failed:
        case ErrorKind::import_refused:
        case ErrorKind::os:
        case ErrorKind::folder_busy:
            // The random source or the cipher failed, a file call failed,
            // another program held the folder, or (outside the vault) an
            // import file was refused: its own sentence, under the action's head.
            return under_action(action, e.what());
        case ErrorKind::not_json:
            // Leaves the switch for the unexpected-failure words below: this kind has no sentence
            // of its own.
            break;
    }
    return prefixed(texts::UNEXPECTED_FAILURE, e.what());
}

}  // namespace

std::string error_sentence(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::changed_wrong_password:
            return std::string(texts::CHANGED_WRONG_PASSWORD);
        case ErrorKind::changed_not_a_vault:
            return std::string(texts::CHANGED_NOT_A_VAULT);
        case ErrorKind::changed_too_often:
            return std::string(texts::CHANGED_TOO_OFTEN);
        default:
            // Empty means the kind has no fixed sentence, so a caller has to find its words
            // elsewhere.
            return {};
    }
}

std::string refused_copy_words(std::string_view name, const Error& error) {
    switch (error.kind()) {
        case ErrorKind::wrong_password:
            return texts::copy_wrong_password(name);
        case ErrorKind::corrupt:
        case ErrorKind::not_a_file:
            return texts::copy_not_a_vault(name);
        default:
            // Only here is the error's detail quoted; the two cases above need just the name.
            return texts::copy_unreadable(name, error.what());
    }
}

std::string user_message(Action action, const std::exception_ptr& error) {
    try {
        // `error` must hold an exception, as rethrowing a null pointer is undefined. The handlers
        // run from specific to general: Error and bad_alloc both derive from std::exception and
        // would be taken by its handler if that stood first.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return words_for(action, e);
    } catch (const std::bad_alloc&) {
        return std::string(texts::OUT_OF_MEMORY);
    } catch (const std::exception& e) {
        return prefixed(texts::UNEXPECTED_FAILURE, e.what());
    } catch (...) {
    }
    // Reached only when the thrown object does not derive from std::exception and so has no what()
    // to quote.
    return std::string(texts::UNEXPECTED_FAILURE) + "unknown error";
}

}  // namespace lockwren::core
