// Preloaded into the program, it troubles the pause once, as PARNOST_PAUSE_FAULT names:
//   question_interrupted  the question's first write is interrupted before it writes
//   question_cut_short    the question's first write writes only its first ten bytes
//   question_failed=N     the question's first write fails with errno N
//   taken_after_wait      the bytes that the first wait for input (pselect) finds are
//                         taken before it returns, as by another reader of the terminal
//                         between the program's wait and its read
//   restore_failed=N      the first change of the terminal's settings that turns echo on
//                         (the person's settings put back) fails with errno N
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void *, size_t);
using Pselect = int (*)(int, fd_set *, fd_set *, fd_set *, const timespec *, const sigset_t *);
using Tcsetattr = int (*)(int, int, const termios *);
const Write real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
const Pselect real_pselect = reinterpret_cast<Pselect>(dlsym(RTLD_NEXT, "pselect"));
const Tcsetattr real_tcsetattr = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));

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

// The errno that a fault `name=N` gives, or 0 for another fault.
int error_of(const char *name)
{
    const size_t length = strlen(name);
    return strncmp(fault(), name, length) == 0 && fault()[length] == '='
               ? atoi(fault() + length + 1)
               : 0;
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
    errno = error_of("question_failed");
    return -1;
}

extern "C" int pselect(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                       const timespec *timeout, const sigset_t *mask)
{
    static bool done = false;
    const int ready = real_pselect(count, readable, writable, failed, timeout, mask);
    if (ready > 0 && strcmp(fault(), "taken_after_wait") == 0 && once(done)) {
        char taken[64];
        static_cast<void>(read(STDIN_FILENO, taken, sizeof taken));
    }
    return ready;
}

extern "C" int tcsetattr(int descriptor, int when, const termios *settings)
{
    static bool done = false;
    const int error = error_of("restore_failed");
    if (error != 0 && (settings->c_lflag & ECHO) && once(done)) {
        errno = error;
        return -1;
    }
    return real_tcsetattr(descriptor, when, settings);
}
