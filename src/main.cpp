// parnost: asks for a whole number and says whether it is even or odd.
#include <cstddef>
#include <cstdio>
#include <iostream>

#include "console.hpp"

namespace {

// A file saved as UTF-8 by a Windows editor starts with a byte-order mark, which is no
// part of the number. Bytes that only begin like one are given back, to be read as they
// always were; where the stream cannot give them back, the read that follows fails, as
// it would have on them.
void skip_byte_order_mark(std::istream &input)
{
    constexpr char kMark[] = "\xEF\xBB\xBF";
    constexpr std::size_t kLength = sizeof kMark - 1;
    std::size_t matched = 0;
    while (matched < kLength &&
           input.peek() == std::char_traits<char>::to_int_type(kMark[matched])) {
        input.ignore();
        ++matched;
    }
    if (matched == kLength)
        return;
    while (matched > 0) {
        if (input.rdbuf()->sputbackc(kMark[--matched]) == std::char_traits<char>::eof()) {
            input.setstate(std::ios::failbit);
            return;
        }
    }
}

} // namespace

int main()
{
    // The program reads and writes nothing through C stdio, so the C++ streams need not
    // stay in step with it; unsynchronised, libstdc++'s streams write through a buffer
    // of their own instead of one C library call per character (libc++'s still go
    // through C stdio, as the check at the end allows for).
    std::ios::sync_with_stdio(false);
    prepare_standard_input();

    std::cout << "Upisi broj: " << std::endl;

    int iBroj = 0;
    skip_byte_order_mark(std::cin);
    std::cin >> iBroj;
    // Text in UTF-16 (Notepad's "Unicode") has a NUL after each digit: the digit read is
    // no number anyone typed. The byte is already buffered, as the number ended on it.
    const bool bUtf16 = !std::cin.fail() && !std::cin.eof() && std::cin.peek() == '\0';
    // A read that failed may have cut the number short.
    const bool bCitanjeNeuspjelo = std::cin.bad() || standard_input_failed();
    const bool bProcitan = !std::cin.fail() && !bUtf16 && !bCitanjeNeuspjelo;
    leave_unread_input();

    if (bProcitan) {
        iBroj = iBroj % 2 == 0 ? 1 : 0;
        std::cout << (iBroj == 1 ? "Broj je paran" : "Broj je neparan") << std::endl;
    } else if (bCitanjeNeuspjelo) {
        std::cerr << "Greska: citanje nije uspjelo\n";
    } else if (bUtf16 || iBroj == 0) {
        // A field that is no number is stored as 0; input that ends before any
        // field leaves the 0 given above.
        std::cerr << "Greska: niste upisali cijeli broj\n";
    } else {
        // A number out of range is stored as the nearest limit.
        std::cerr << "Greska: broj mora biti izmedju -2147483648 i 2147483647\n";
    }

    std::cout << "Program napravio: Borven Dustel" << std::endl;

    pause_before_exit();

    // A stream library that writes through C stdio (libc++) may learn of a failed
    // write only there, as of the line end after the pause on a hung-up terminal.
    if (!std::cout || std::ferror(stdout)) {
        std::cerr << "Greska: ispis nije uspio\n";
        return 1;
    }
    return bProcitan ? 0 : 1;
}
