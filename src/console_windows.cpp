#include <cstdlib>

#include <windows.h>

#include "console.hpp"

void leave_unread_input()
{
    // Standard input is in text mode, which turns CRLF into LF as it is read, so the
    // stream cannot tell which byte of the file it has reached; nothing is rewound.
}

void pause_before_exit()
{
    // Keys typed ahead, such as a second Enter after the number, would answer PAUSE at
    // once and close a window opened for the program before its result could be read.
    // Only a console's own input is dropped; piped or redirected input is left alone.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(input, &mode))
        FlushConsoleInputBuffer(input);
    // The command interpreter's own PAUSE, in the user's language; if it fails,
    // the program simply ends.
    static_cast<void>(std::system("PAUSE"));
}
