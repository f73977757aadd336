// Prints the machine as `uname -m` does, where it runs: under an emulator, the machine it
// emulates. The tarball is named for it.
#include <iostream>

#include <sys/utsname.h>

int main()
{
    utsname system;
    if (uname(&system) != 0)
        return 1;
    std::cout << system.machine << '\n';
    return 0;
}
