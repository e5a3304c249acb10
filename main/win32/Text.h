#pragma once
// The window's texts are UTF-8; Win32 takes UTF-16.
#include <string>
#include <string_view>

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);
