#pragma once

// The terminal of standard input during the pause: the program's key mode, taken and
// given back, and the question's line. What is given back is what the person had, read
// afresh each time key mode is taken. Safe in signal handlers: give_terminal_back,
// end_question_line, note_refusal.
#include <string>

enum class Change { made, refused, failed };

// Whether the terminal is the program's, not a shell's that has taken it back.
bool in_foreground();
// Whether the program leads its terminal's session, which ends with it: the terminal hangs
// up, and nothing reads it after the program, as when a window was opened for it.
bool leads_terminals_session();

// Unechoed keys, one at a time; keys typed before it are thrown away. Refused, the
// terminal belongs to another job; a failure leaves its error in errno.
Change take_key_mode();
// Whether the terminal is in key mode; after a stop the program could not see coming
// (SIGSTOP) it may show the shell's settings instead, and is then no longer taken as in it.
bool in_key_mode();
bool still_in_key_mode();
// Puts back the person's settings. Refused, the terminal is the shell's again, which
// keeps settings of its own. A failure leaves its error in errno.
Change give_terminal_back();

// Whether the terminal sends UTF-8, where it can say so, and what Enter sends in key mode.
bool sends_utf8();
std::string enter_key();

// Writes `question` whole; a line end is then owed.
bool show_question(const char *question);
// Ends the question's line, where it is the last thing the terminal shows and the
// terminal is still the program's, before the program stops or ends by a signal.
void end_question_line();

// Whether SIGTTOU, come now, is the terminal refusing the program's own change of its
// settings, which then fails.
bool note_refusal();
