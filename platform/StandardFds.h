#pragma once
// A program started with standard input, output or error closed would hand
// those numbers to the next files it opens (a pipe, a port), and its own
// output would then land in them.

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it
// first in main(), before anything opens a file.
void OpenClosedStandardFds();
