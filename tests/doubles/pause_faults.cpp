// Preloaded into the program, it troubles the pause once, as PARNOST_PAUSE_FAULT names:
//   question_interrupted  the question's first write is interrupted before it writes
//   question_cut_short    the question's first write writes only its first ten bytes
//   question_failed=N     the question's first write fails with errno N
//   stop_before_read      the first read in key mode raises SIGTSTP before it reads, as
//                         Ctrl-Z just then would, so that the shell may read the key
//                         meanwhile
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void *, size_t);
using Read = ssize_t (*)(int, void *, size_t);
const Write real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
const Read real_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));

constexpr char kQuestionStart[] = "Pritisnite";

const char *fault()
{
    const char *named = getenv("PARNOST_PAUSE_FAULT");
    return named ? named : "";
}

bool once(bool &done)
{
    const bool first = !done;
    done = true;
    return first;
}

} // namespace

extern "C" ssize_t write(int descriptor, const void *bytes, size_t count)
{
    static bool done = false;
    const bool question = count >= sizeof kQuestionStart - 1 &&
                          memcmp(bytes, kQuestionStart, sizeof kQuestionStart - 1) == 0;
    if (!question || strncmp(fault(), "question_", 9) != 0 || !once(done))
        return real_write(descriptor, bytes, count);
    if (strcmp(fault(), "question_interrupted") == 0) {
        errno = EINTR;
        return -1;
    }
    if (strcmp(fault(), "question_cut_short") == 0)
        return real_write(descriptor, bytes, 10);
    errno = atoi(fault() + strlen("question_failed="));
    return -1;
}

extern "C" ssize_t read(int descriptor, void *bytes, size_t count)
{
    static bool done = false;
    termios settings;
    if (strcmp(fault(), "stop_before_read") == 0 && tcgetattr(descriptor, &settings) == 0 &&
        !(settings.c_lflag & ICANON) && once(done))
        raise(SIGTSTP);
    return real_read(descriptor, bytes, count);
}
