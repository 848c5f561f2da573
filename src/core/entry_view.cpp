/*
 * Turns each named field into a lookup in the viewed entry, by way of text() or, for the key URI,
 * entry_otp.
 */
#include "core/entry_view.h"

#include "core/entry_rules.h"

#include "core/session.h"

namespace lockwren::core {

const std::string& EntryView::text(const char* member) const {
    // Results are references, so an empty view needs a string that outlives the call.
    static const std::string none;
    return entry_ ? entry_->string_or_empty(member) : none;
}

const std::string& EntryView::id() const {
    return text("id");
}
const std::string& EntryView::title() const {
    return text("title");
}
const std::string& EntryView::username() const {
    return text("username");
}
const std::string& EntryView::password() const {
    return text("password");
}
const std::string& EntryView::url() const {
    return text("url");
}
const std::string& EntryView::notes() const {
    return text("notes");
}
const std::string& EntryView::created() const {
    return text("created");
}
const std::string& EntryView::modified() const {
    return text("modified");
}

const std::string& EntryView::otp() const {
    static const std::string none;
    return entry_ ? entry_otp(*entry_) : none;
}

EntryFields EntryView::fields() const {
    // Copies, filled in by position: the order must match the members of EntryFields.
    return EntryFields{title(), username(), password(), url(), notes()};
}

}  // namespace lockwren::core
