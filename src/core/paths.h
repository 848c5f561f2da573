// Where the program finds its vault (beside the executable) and its shipped resources.
#pragma once

#include <string>

namespace lockwren::core {

// Absolute directory of the running executable, symbolic links not resolved.
std::string get_app_dir();
// The folder that holds the shipped data files; the application directory
// unless a packaging of the program unpacks them elsewhere.
std::string resource_base_dir();
std::string resource_path(const std::string& relative);
std::string default_vault_path();

// Joins two path components with exactly one separator.
std::string join_path(const std::string& a, const std::string& b);

}  // namespace lockwren::core
