#pragma once

// What the program needs of the console and the standard streams beyond the C++
// library, for each platform in files of its own: console_windows.cpp on Windows; on
// POSIX input_posix.cpp for standard input, and for the pause console_posix.cpp, whose
// loop reads keys (keys_posix) and asks the rules which answers (pause_rules_posix), with
// the terminal's modes in terminal_posix and its signals in signals_posix.

// Has std::cin read standard input through the platform's own buffer where the stream
// library's cannot wait for input that is not there yet. Called before anything is read.
void prepare_standard_input();

// Whether reading standard input failed, rather than came to its end: a stream library
// that reads through C stdio, or a buffer of the platform's, leaves the stream's state
// the same for both.
bool standard_input_failed();

// Leaves standard input, where the platform can tell and it is a file that can be
// rewound, just past what the program has used, so the next reader gets the rest; input
// that a terminal ended mid-line has that line ended, so that what the program writes
// next starts a line of its own.
void leave_unread_input();

// Holds the console open until a key is pressed, so that a user who started the
// program in a window of its own can read the result. Output already written
// must have been flushed.
void pause_before_exit();
