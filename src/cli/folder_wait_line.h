// A line on standard error while a save waits for another program to let go
// of the vault's folder, so that a command that seems to hang says why.
#pragma once

#include <string>

#include "console.h"
#include "core/files.h"

namespace lockwren::cli {

// Told of every wait while it lives.
class FolderWaitLine : public core::FolderWait {
  public:
    explicit FolderWaitLine(Console& console);
    ~FolderWaitLine() override;
    FolderWaitLine(const FolderWaitLine&) = delete;
    FolderWaitLine& operator=(const FolderWaitLine&) = delete;

    void began(const std::string& folder) override;

  private:
    Console& console_;
};

}  // namespace lockwren::cli
