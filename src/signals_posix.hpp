#pragma once

// The signals during the pause: each that ends the program gives the terminal back and
// ends the question's line first, each that stops it gives the terminal back first, and
// every continue is counted, so that the wait can take its key mode again.
#include <csignal>

void handle_signals_while_waiting();
// The handlers and mask the program came with, back. Signals that come meanwhile are held
// until the terminal is as it was found; tells the error of a restore that failed, or 0.
int restore_terminal_and_signals();

// The mask in which the wait waits, which lets the signals in.
const sigset_t &waiting_mask();
// How many times the program has been continued, whoever stopped it.
sig_atomic_t continues();

// Stops the whole job, as the system stops one in the background that wants its
// terminal, until it is brought to the foreground; tells whether it was continued.
bool wait_for_foreground();
