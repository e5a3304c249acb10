#pragma once
// The command line's console: its standard streams, whether standard error
// is a terminal and how wide it is.

// Call first in main(), before anything opens a file. On Linux, standard
// descriptors that are closed get /dev/null (else the next file opened would
// take their number and the program's output would land in it), and a reader
// gone from a pipe (SIGPIPE) fails the writes instead of ending the program.
// On Windows, the console takes UTF-8 output until the program exits, when
// its own code page comes back.
void PrepareConsole();

// Whether standard error is a terminal (a console window on Windows).
bool StandardErrorIsTerminal();

// The width in columns of the terminal on standard error, else $COLUMNS,
// else 80.
int TerminalColumns();
