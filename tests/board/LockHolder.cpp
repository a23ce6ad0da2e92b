// Takes the board lock of the slot given and keeps it until standard input ends; prints
// "locked", or the refusal and exits 1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "board/BoardLock.h"

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    try {
        const board::BoardLock lock =
            board::BoardLock::Acquire(static_cast<uint32_t>(std::atoi(argv[1])), "lock-holder");
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    } catch (const board::BoardLockError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
}
