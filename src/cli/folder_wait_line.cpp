#include "folder_wait_line.h"

#include <ostream>

#include "core/os_error.h"
#include "core/texts.h"
#include "terminal_text.h"

namespace lockwren::cli {

FolderWaitLine::FolderWaitLine(Console& console) : console_(console) {
    core::set_folder_wait(this);
}

FolderWaitLine::~FolderWaitLine() {
    core::set_folder_wait(nullptr);
}

void FolderWaitLine::began(const std::string& folder) {
    console_.err() << escape_controls(core::texts::folder_waiting(core::quote_path(folder)),
                                      Escape::keep_breaks)
                   << std::endl;
}

}  // namespace lockwren::cli
