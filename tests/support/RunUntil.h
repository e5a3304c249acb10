#pragma once
// Spins the test's event loop until a condition holds or time runs out.
#include <functional>

// True when the condition held before timeoutMs of wall-clock time passed.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Spins the event loop for the given time.
void RunFor(int ms);
