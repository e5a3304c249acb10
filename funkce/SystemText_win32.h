#pragma once
// Windows only: UTF-8 and UTF-16 for the system's wide functions, and the
// system's message for an error code. Every text of the program is UTF-8.
#include <string>
#include <string_view>

namespace win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);
// The system's message for an error code, in UTF-8, without the line end.
std::string ErrorMessage(unsigned long error);

}  // namespace win32
