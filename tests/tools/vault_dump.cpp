// Prints the JSON payload of a vault file: lets the end-to-end test check what
// the program wrote. Usage: vault_dump <vault file> (password on stdin).
#include <iostream>
#include <string>

#include "core/vault.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vault_dump <vault file> < password\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    try {
        std::cout << lockwren::core::to_json(lockwren::core::load_vault_file(argv[1], password))
                  << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
