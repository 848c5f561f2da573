// An entry as a front end reads it: its fields by name in the code, not by
// member names in the data. Good until the session's next change, like any
// reference into the data; an empty view stands for no entry.
#pragma once

#include <string>

#include "core/entry_handle.h"
#include "core/json_value.h"

namespace lockwren::core {

struct EntryFields;

class EntryView {
  public:
    EntryView() = default;
    EntryView(EntryHandle handle, const Value& entry) : handle_(handle), entry_(&entry) {}

    explicit operator bool() const { return entry_ != nullptr; }
    EntryHandle handle() const { return handle_; }

    // Each is the member's text, or the empty string when it is missing or
    // not text (files from other software).
    const std::string& id() const;
    const std::string& title() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& url() const;
    const std::string& notes() const;
    const std::string& created() const;
    const std::string& modified() const;
    // The two-factor key URI, or the empty string when the entry has none.
    const std::string& otp() const;
    // The five user fields, as an edit starts from them. The caller wipes them.
    EntryFields fields() const;
    // The whole entry, members the program does not know included: compared
    // with what is found after a save.
    const Value& value() const { return *entry_; }

  private:
    const std::string& text(const char* member) const;

    EntryHandle handle_;
    const Value* entry_ = nullptr;
};

}  // namespace lockwren::core
