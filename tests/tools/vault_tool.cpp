// Reads and writes vault files for the tests that drive the real program.
//   vault_tool dump FILE   (stdin: password)             prints the JSON payload
//   vault_tool make FILE   (stdin: password, then JSON)  writes a vault (cheap costs)
#include <iostream>
#include <iterator>
#include <string>

#include "core/vault.h"
#include "support/cheap_costs.h"

using namespace lockwren::core;

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "dump" && mode != "make") {
        std::cerr << "usage: vault_tool dump|make FILE\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    try {
        if (mode == "dump") {
            std::cout << to_json(load_vault_file(argv[2], password)) << "\n";
        } else {
            const std::string json((std::istreambuf_iterator<char>(std::cin)), {});
            save_vault_file(argv[2], parse_json(json), password, lockwren::testing::CHEAP);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
