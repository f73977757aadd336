#include <cstdio>
#include <iostream>

#include "console.hpp"

void leave_unread_input()
{
    // libstdc++'s file buffer reads ahead in blocks and can seek back to the first
    // byte it has not handed out.
    std::streambuf &input = *std::cin.rdbuf();
    const std::streampos used = input.pubseekoff(0, std::ios::cur, std::ios::in);
    if (used != std::streampos(-1))
        input.pubseekpos(used, std::ios::in);
    // A stream library that reads through C stdio (libc++) leaves its read-ahead
    // there, and POSIX has fflush put it back. glibc's exit does the same for every
    // input stream, so with glibc no test can tell this call is made; it is for C
    // libraries that rewind only when asked.
    std::fflush(stdin);
}
