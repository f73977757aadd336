#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "pause.hpp"

namespace {

// The signals that end the program while it waits; each must leave the
// terminal as it was found.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction previous_actions[std::size(kEndingSignals)];

int terminal = -1;
termios saved_settings;

extern "C" void restore_and_resignal(int signal_number)
{
    tcsetattr(terminal, TCSANOW, &saved_settings);
    std::signal(signal_number, SIG_DFL);
    // Delivered with its default action once this handler returns.
    std::raise(signal_number);
}

void restore_terminal_on_ending_signals()
{
    struct sigaction restoring = {};
    restoring.sa_handler = restore_and_resignal;
    sigemptyset(&restoring.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
        // A signal the program was started to ignore stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN)
            sigaction(kEndingSignals[i], &restoring, nullptr);
    }
}

void put_back_previous_signal_actions()
{
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
}

void wait_for_key()
{
    termios key_at_a_time = saved_settings;
    key_at_a_time.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key_at_a_time.c_cc[VMIN] = 1;
    key_at_a_time.c_cc[VTIME] = 0;
    // Keys typed before the question is asked do not answer it.
    if (tcsetattr(terminal, TCSAFLUSH, &key_at_a_time) != 0)
        return;
    std::cout << "Pritisnite bilo koju tipku za nastavak . . . " << std::flush;
    char key;
    while (read(terminal, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(terminal, TCSANOW, &saved_settings);
    std::cout << std::endl;
}

} // namespace

void pause_before_exit()
{
    // Only a person at a terminal needs the pause; piped runs must never hang.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return;
    if (tcgetattr(terminal, &saved_settings) == 0) {
        restore_terminal_on_ending_signals();
        wait_for_key();
        put_back_previous_signal_actions();
    }
    close(terminal);
}
