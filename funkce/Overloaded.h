#pragma once
// One callable out of several lambdas, for std::visit over a variant such as
// the write core's events.

template <class... Ts>
struct TOverloaded : Ts... {
  using Ts::operator()...;
};
// Aggregate deduction would do without it from clang 17 on; Debian's clang 14
// needs the guide.
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;
