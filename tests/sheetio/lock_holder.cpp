// A second process for the call-lock tests: reads commands from standard
// input ("take", "release") and answers each on standard output.
#include <cstdio>
#include <iostream>
#include <string>

#include "sheetio/sheetio.h"

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (std::string command; std::getline(std::cin, command);) {
        if (command == "take") {
            std::printf("took %d\n", sheetio::acquire_call_mutex() ? 1 : 0);
        } else if (command == "release") {
            sheetio::release_call_mutex();
            std::printf("released\n");
        }
    }
    return 0;
}
