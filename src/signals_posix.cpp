// Signals and job control during the pause, as a program that owns the terminal handles
// them: the terminal given back before the program stops or ends.
#include "signals_posix.hpp"

#include <cerrno>

#include <unistd.h>

#include "terminal_posix.hpp"

namespace {

// Every signal whose default action ends the program and that can be caught, but the
// real-time ones, which are numbered only when the program runs.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The signals that stop a program from its terminal: Ctrl-Z, and a job in the background
// that reads it or changes its settings.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t continue_count = 0;
// The signals with a handler of the program's own during the wait. They are held off but
// where the wait waits, and each handler holds off the others.
sigset_t handled_signals;
// The signal mask that the program came with, in which it waits.
sigset_t came_with;
struct sigaction previous_actions[NSIG];
// Whether SIGTTOU, and SIGTTIN, can stop the program as they stop a job in the
// background that changes, or reads, its terminal.
bool sigttou_stops = false;
bool sigttin_stops = false;

void set_action(int signal_number, void (*handler)(int), const sigset_t &held_off,
                struct sigaction *previous = nullptr)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = held_off;
    sigaction(signal_number, &action, previous);
}

// Stops the program as the signal's default action does, and tells whether it was
// continued: in an orphaned process group the system discards the stop. Signals are let
// in meanwhile, so that a stopped program ends at once on kill and continue.
bool stop(int signal_number, bool with_process_group)
{
    const sig_atomic_t continues_before = continue_count;
    sigset_t none;
    sigemptyset(&none);
    struct sigaction ours;
    set_action(signal_number, SIG_DFL, none, &ours);
    sigset_t stoppable = came_with;
    sigdelset(&stoppable, signal_number);
    sigdelset(&stoppable, SIGCONT);
    sigset_t held;
    sigprocmask(SIG_SETMASK, &stoppable, &held);
    if (with_process_group)
        kill(0, signal_number);
    else
        raise(signal_number);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    sigaction(signal_number, &ours, nullptr);
    return continue_count != continues_before;
}

extern "C" void count_continue(int)
{
    continue_count = continue_count + 1;
}

extern "C" void give_terminal_back_and_stop(int signal_number)
{
    const int saved_errno = errno;
    end_question_line();
    give_terminal_back();
    stop(signal_number, false);
    errno = saved_errno;
}

// During the program's own change SIGTTOU is the terminal's refusal; from outside, it
// stops the program as Ctrl-Z does.
extern "C" void note_refusal_or_stop(int signal_number)
{
    if (!note_refusal())
        give_terminal_back_and_stop(signal_number);
}

extern "C" void give_terminal_back_and_end(int signal_number)
{
    end_question_line();
    give_terminal_back();
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    set_action(signal_number, SIG_DFL, just_this);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

// Whether the signal takes its default action in the mask the program came with.
bool by_default(int signal_number, const sigset_t &mask)
{
    struct sigaction action;
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler == SIG_DFL && sigismember(&mask, signal_number) == 0;
}

} // namespace

void handle_signals_while_waiting()
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigttou_stops = by_default(SIGTTOU, mask);
    sigttin_stops = by_default(SIGTTIN, mask);

    sigemptyset(&handled_signals);
    for (const int signal_number : kEndingSignals)
        sigaddset(&handled_signals, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&handled_signals, signal_number);
#endif
    for (const int signal_number : kStoppingSignals)
        sigaddset(&handled_signals, signal_number);
    // Ignored or held off, SIGTTOU lets the terminal be changed from the background.
    if (!sigttou_stops)
        sigdelset(&handled_signals, SIGTTOU);
    sigaddset(&handled_signals, SIGCONT);
    sigprocmask(SIG_BLOCK, &handled_signals, &came_with);

    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled_signals, signal_number) != 1)
            continue;
        sigaction(signal_number, nullptr, &previous_actions[signal_number]);
        // A signal the program was started to ignore stays ignored. SIGCONT continues
        // the program all the same, and is counted in any case.
        if (previous_actions[signal_number].sa_handler == SIG_IGN && signal_number != SIGCONT)
            continue;
        void (*handler)(int) = give_terminal_back_and_end;
        if (signal_number == SIGCONT)
            handler = count_continue;
        else if (signal_number == SIGTTOU)
            handler = note_refusal_or_stop;
        else if (signal_number == SIGTSTP || signal_number == SIGTTIN)
            handler = give_terminal_back_and_stop;
        set_action(signal_number, handler, handled_signals);
    }
}

int restore_terminal_and_signals()
{
    const int error = give_terminal_back() == Change::failed ? errno : 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled_signals, signal_number) == 1)
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
    }
    sigprocmask(SIG_SETMASK, &came_with, nullptr);
    return error;
}

const sigset_t &waiting_mask()
{
    return came_with;
}

sig_atomic_t continues()
{
    return continue_count;
}

// Where SIGTTOU cannot stop the program, it stops as one that reads the terminal from the
// background does.
bool wait_for_foreground()
{
    if (sigttou_stops)
        return stop(SIGTTOU, true);
    if (sigttin_stops)
        return stop(SIGTTIN, true);
    return false;
}
