// The program's own words for outcomes that both the window and the command
// line report. Widget labels stay with their widgets.
#pragma once

#include <string>
#include <string_view>

namespace lockwren::core::texts {

inline constexpr std::string_view PASSWORD_TOO_SHORT =
    "Master password must be at least 8 characters.";
inline constexpr std::string_view PASSWORDS_DIFFER = "Passwords do not match.";
inline constexpr std::string_view VAULT_NOT_REPLACED =
    "A vault file already exists at this location; it was not replaced.";
// Each prefix is followed by the error's own text.
inline constexpr std::string_view CANNOT_CREATE = "Could not create vault file: ";
inline constexpr std::string_view INCORRECT_PASSWORD = "Incorrect password.";
inline constexpr std::string_view VAULT_FILE_PROBLEM = "Vault file problem: ";
inline constexpr std::string_view CANNOT_READ = "Could not read vault file: ";
inline constexpr std::string_view SAVE_FAILED = "Save failed";
inline constexpr std::string_view CANNOT_WRITE = "Could not write vault file:\n";
// A save that found the vault file changed elsewhere and left it as it was.
inline constexpr std::string_view CHANGED_WRONG_PASSWORD =
    "The vault file was changed elsewhere and cannot be opened with this master password; it "
    "was not replaced.";
inline constexpr std::string_view CHANGED_NOT_A_VAULT =
    "The vault file was changed elsewhere and is no longer a vault this program can read; it was "
    "not replaced.";
inline constexpr std::string_view CHANGED_TOO_OFTEN =
    "The vault file kept changing while it was being saved; it was not replaced.";
inline constexpr std::string_view NO_PASSWORD_GENERATED = "No password could be generated: ";
// The system refused to keep a core file from being written or the process
// from being inspected; followed by its error text.
inline constexpr std::string_view HARDENING_REFUSED =
    "The system refused to protect this program's memory (no core dumps, no inspection by "
    "other programs), so no vault is opened: ";
// Last resorts: a failure no handler above expected.
inline constexpr std::string_view OUT_OF_MEMORY = "Out of memory; nothing was changed.";
inline constexpr std::string_view UNEXPECTED_FAILURE = "Unexpected failure: ";
// Conflict copies: the copies a synchronisation tool leaves beside the vault.
inline std::string copy_merged(std::string_view name) {
    return "Took in the conflict copy \"" + std::string(name) + "\" and removed it.";
}
inline std::string copy_wrong_password(std::string_view name) {
    return "The conflict copy \"" + std::string(name) +
           "\" does not open with this master password; it was left as it is.";
}
inline std::string copy_not_a_vault(std::string_view name) {
    return "The conflict copy \"" + std::string(name) +
           "\" is not a vault this program can read; it was left as it is.";
}
inline std::string copy_unreadable(std::string_view name, std::string_view error) {
    return "The conflict copy \"" + std::string(name) + "\" could not be read (" +
           std::string(error) + "); it was left as it is.";
}
inline std::string copy_not_removed(std::string_view name, std::string_view error) {
    return "The conflict copy \"" + std::string(name) +
           "\" was taken in but could not be removed (" + std::string(error) +
           "); remove it yourself.";
}
inline std::string copy_not_all_taken_in(std::string_view name) {
    return "The conflict copy \"" + std::string(name) +
           "\" holds entries the vault does not; it was left as it is.";
}
inline std::string copies_not_written(std::string_view error) {
    return "Conflict copies were found but their merge could not be written (" +
           std::string(error) + "); they were left as they are.";
}
// A delete that a merge undid: the entry was changed elsewhere since the
// version deleted here.
inline std::string delete_undone(std::string_view title) {
    return "\"" + std::string(title) +
           "\" was not deleted: it was changed elsewhere since the version you deleted, and "
           "that change is kept.";
}
// An edit that a merge kept beside another version changed at the same time.
inline std::string edit_kept_apart(std::string_view id, std::string_view conflict_id) {
    return "Changed " + std::string(id) +
           ", but it was changed elsewhere at the same time: that version stays in place and "
           "yours is kept as " +
           std::string(conflict_id) + ".";
}
// What a merge did to the entries, e.g. "Merged: 2 entries added, 1 changed."
inline std::string merge_summary(std::size_t added, std::size_t changed, std::size_t removed) {
    std::string text = "Merged:";
    const auto part = [&text](std::size_t n, const char* what, bool first) {
        if (n == 0) return false;
        text += first ? " " : ", ";
        text += std::to_string(n);
        text += what;
        return true;
    };
    bool any = part(added, added == 1 ? " entry added" : " entries added", true);
    any = part(changed, any ? " changed" : (changed == 1 ? " entry changed" : " entries changed"),
               !any) ||
          any;
    any = part(removed, any ? " removed" : (removed == 1 ? " entry removed" : " entries removed"),
               !any) ||
          any;
    if (!any) text += " nothing changed";
    return text + ".";
}

inline constexpr std::string_view DELETE_TITLE = "Delete entry";
// The question before a delete, naming the entry by its title as stored.
// A save that waits for the vault's folder while another program holds it
// locked (the folder given quoted), and one that gave up after `seconds`.
inline std::string folder_waiting(std::string_view quoted_folder) {
    return "Waiting for another program to release the folder " + std::string(quoted_folder) +
           "...";
}
inline std::string folder_busy(std::string_view quoted_folder, int seconds) {
    return "Another program kept the folder " + std::string(quoted_folder) + " locked for " +
           std::to_string(seconds) +
           " seconds, so the vault was not saved. Close that program or try again.";
}
inline std::string delete_question(std::string_view title) {
    std::string text = "Delete '";
    text += title;
    text += "'? This cannot be undone.";
    return text;
}

}  // namespace lockwren::core::texts
