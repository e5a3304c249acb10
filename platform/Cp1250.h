#pragma once
// Windows-1250, the code page of the log file and of the controller's texts.
#include <string>
#include <string_view>

// Decodes Windows-1250 bytes to UTF-8; the five unassigned bytes become U+FFFD.
std::string Cp1250ToUtf8(std::string_view bytes);

// Encodes UTF-8 text as Windows-1250; characters the code page lacks become '?'.
std::string Utf8ToCp1250(std::string_view text);

// Empty when the system converts both ways, else why not. The conversion comes
// from the C library's loadable code-page modules (glibc's gconv), which a
// stripped-down installation can lack; both functions above then throw.
std::string Cp1250ConverterProblem();
