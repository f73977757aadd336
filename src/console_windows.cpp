#include <cstdlib>

#include "console.hpp"

void leave_unread_input()
{
    // Standard input is in text mode, which turns CRLF into LF as it is read, so the
    // stream cannot tell which byte of the file it has reached; nothing is rewound.
}

void pause_before_exit()
{
    // The command interpreter's own PAUSE, in the user's language; if it fails,
    // the program simply ends.
    static_cast<void>(std::system("PAUSE"));
}
