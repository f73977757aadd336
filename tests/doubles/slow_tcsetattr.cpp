// Preloaded into the program, it holds back each change of the terminal's settings that
// turns echo on (the program putting the person's settings back) until the shell has
// taken the terminal from the program's process group, for three seconds at most. The
// shell's taking the terminal back between the program's foreground check and its
// change, which chance makes rare, then happens every time.
#include <dlfcn.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Tcsetattr = int (*)(int, int, const termios *);
const Tcsetattr real_tcsetattr = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));

} // namespace

extern "C" int tcsetattr(int descriptor, int when, const termios *settings)
{
    if (settings->c_lflag & ECHO) {
        const timespec tick = {0, 10'000'000};
        for (int ticks = 0; ticks < 300 && tcgetpgrp(descriptor) == getpgrp(); ++ticks)
            nanosleep(&tick, nullptr);
    }
    return real_tcsetattr(descriptor, when, settings);
}
