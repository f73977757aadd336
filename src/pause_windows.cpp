#include <cstdlib>

#include "pause.hpp"

void pause_before_exit()
{
    // The command interpreter's own PAUSE, in the user's language; if it fails,
    // the program simply ends.
    static_cast<void>(std::system("PAUSE"));
}
