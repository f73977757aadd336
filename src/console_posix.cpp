#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <iterator>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console.hpp"

void leave_unread_input()
{
    // libstdc++'s file buffer reads ahead in blocks and can seek back to the first
    // byte it has not handed out.
    std::streambuf &input = *std::cin.rdbuf();
    const std::streampos used = input.pubseekoff(0, std::ios::cur, std::ios::in);
    if (used != std::streampos(-1))
        input.pubseekpos(used, std::ios::in);
    // A stream library that reads through C stdio (libc++) leaves its read-ahead
    // there, and POSIX has fflush put it back.
    std::fflush(stdin);
}

namespace {

constexpr char kQuestion[] = "Pritisnite bilo koju tipku za nastavak . . . ";

// Bytes that come within this time of the last are part of the same key: the rest of
// a UTF-8 letter, of an arrow's escape sequence, of a paste.
constexpr int kRestOfKeyMilliseconds = 100;

termios found_settings;
termios key_settings;

// A process outside the foreground of its controlling terminal that changes the
// terminal's settings is stopped by SIGTTOU, so it leaves the terminal to the shell.
// A terminal that is not the controlling one has no foreground to be outside of.
bool may_set_terminal()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

// write rather than std::cout: the SIGCONT handler asks again.
void ask()
{
    const ssize_t shown = write(STDOUT_FILENO, kQuestion, sizeof kQuestion - 1);
    static_cast<void>(shown); // unshown, the question still waits for its key
}

// Keys typed before the question is asked do not answer it.
bool take_key_mode()
{
    return may_set_terminal() && tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_settings) == 0;
}

void give_terminal_back()
{
    if (may_set_terminal())
        tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
}

extern "C" void restore_and_end(int signal_number)
{
    give_terminal_back();
    std::signal(signal_number, SIG_DFL);
    // Delivered with its default action once this handler returns.
    std::raise(signal_number);
}

void handle(int signal_number, void (*handler)(int));

extern "C" void restore_and_stop(int signal_number)
{
    const int saved_errno = errno;
    give_terminal_back();
    std::signal(signal_number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // The program stops here until it is continued, unless it is in an orphaned
    // process group, for which the stop is discarded.
    std::raise(signal_number);
    take_key_mode();
    handle(signal_number, restore_and_stop);
    errno = saved_errno;
}

extern "C" void take_key_mode_and_ask_again(int)
{
    const int saved_errno = errno;
    if (take_key_mode())
        ask();
    errno = saved_errno;
}

struct Handling {
    int signal_number;
    void (*handler)(int);
};
constexpr Handling kHandlings[] = {
    {SIGHUP, restore_and_end},  {SIGINT, restore_and_end},   {SIGQUIT, restore_and_end},
    {SIGTERM, restore_and_end}, {SIGTSTP, restore_and_stop}, {SIGCONT, take_key_mode_and_ask_again},
};
struct sigaction previous_actions[std::size(kHandlings)];

sigset_t handled_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const Handling &handling : kHandlings)
        sigaddset(&signals, handling.signal_number);
    return signals;
}

// Every handler runs with the others held off, so that none undoes what another did.
void handle(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    sigaction(signal_number, &action, nullptr);
}

void handle_signals_while_waiting()
{
    for (std::size_t i = 0; i < std::size(kHandlings); ++i) {
        sigaction(kHandlings[i].signal_number, nullptr, &previous_actions[i]);
        // A signal the program was started to ignore stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN)
            handle(kHandlings[i].signal_number, kHandlings[i].handler);
    }
}

// Signals that come meanwhile are held until the terminal is as it was found.
void restore_terminal_and_signals()
{
    const sigset_t signals = handled_signals();
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &signals, &previous_mask);
    give_terminal_back();
    for (std::size_t i = 0; i < std::size(kHandlings); ++i)
        sigaction(kHandlings[i].signal_number, &previous_actions[i], nullptr);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

// One key may send several bytes; all that come together are taken, so that nothing
// of the key is left for whoever reads the terminal next.
void wait_for_key()
{
    if (!take_key_mode())
        return;
    ask();
    char bytes[64];
    ssize_t got;
    while ((got = read(STDIN_FILENO, bytes, sizeof bytes)) < 0 && errno == EINTR) {
    }
    pollfd terminal = {STDIN_FILENO, POLLIN, 0};
    while (got > 0) {
        const int ready = poll(&terminal, 1, kRestOfKeyMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        got = ready > 0 ? read(STDIN_FILENO, bytes, sizeof bytes) : 0;
    }
}

} // namespace

void pause_before_exit()
{
    // Only a person at a terminal needs the pause; piped runs must never hang.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
        tcgetattr(STDIN_FILENO, &found_settings) != 0)
        return;
    key_settings = found_settings;
    key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
    key_settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    key_settings.c_cc[VMIN] = 1;
    key_settings.c_cc[VTIME] = 0;

    handle_signals_while_waiting();
    wait_for_key();
    restore_terminal_and_signals();
    std::cout << std::endl;
}
