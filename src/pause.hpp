#pragma once

// Holds the console open until a key is pressed, so that a user who started the
// program in a window of its own can read the result. Output already written
// must have been flushed.
void pause_before_exit();
