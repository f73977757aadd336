// Preloaded into the program, run by a wrapper that leads its job, it holds back each
// change of the terminal's settings that turns echo on (the program putting the person's
// settings back) once the job has stopped while it still has the terminal: the shell has
// seen the stop and is about to take the terminal back, which it is let do first (for
// three seconds at most). The shell's taking the terminal back between the program's
// foreground check and its change, which chance makes rare, then happens every time. A
// change made while the job runs on, as when the program ends, waits only for the stop
// that does not come (half a second).
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Tcsetattr = int (*)(int, int, const termios *);
const Tcsetattr real_tcsetattr = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));

// Whether the leader of the program's process group is stopped, by the state letter in
// /proc/PID/stat after the command's name. Only calls safe in a signal handler, where
// the program puts its settings back.
bool job_leader_stopped()
{
    char path[32] = "/proc/";
    char digits[16];
    int count = 0;
    for (pid_t leader = getpgrp(); leader > 0; leader /= 10)
        digits[count++] = static_cast<char>('0' + leader % 10);
    char *end = path + strlen(path);
    while (count > 0)
        *end++ = digits[--count];
    strcpy(end, "/stat");
    const int stat = open(path, O_RDONLY);
    if (stat < 0)
        return false;
    char fields[512];
    const ssize_t got = read(stat, fields, sizeof fields - 1);
    close(stat);
    if (got <= 0)
        return false;
    fields[got] = '\0';
    const char *name_end = strrchr(fields, ')');
    return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'T';
}

} // namespace

extern "C" int tcsetattr(int descriptor, int when, const termios *settings)
{
    if (settings->c_lflag & ECHO) {
        const timespec tick = {0, 10'000'000};
        int ticks = 0;
        while (ticks < 50 && !job_leader_stopped()) {
            nanosleep(&tick, nullptr);
            ++ticks;
        }
        for (ticks = 0; ticks < 300 && job_leader_stopped() && tcgetpgrp(descriptor) == getpgrp();
             ++ticks)
            nanosleep(&tick, nullptr);
    }
    return real_tcsetattr(descriptor, when, settings);
}
