#pragma once
// A table's row prints as its name (its Name or name field) in test listings
// and failure messages, rather than as a dump of its bytes with the heap
// addresses in it. A test file brings it in with `using dztest::PrintTo;` in
// the namespace of its rows, where GoogleTest's printer looks.
#include <ostream>

namespace dztest {

template <typename TRow>
concept NamedRow = requires(const TRow& row, std::ostream& os) {
  os << row.Name;
};

template <NamedRow TRow>
void PrintTo(const TRow& row, std::ostream* os) {
  *os << row.Name;
}

template <typename TRow>
requires(!NamedRow<TRow> && requires(const TRow& row, std::ostream& os) {
  os << row.name;
}) void PrintTo(const TRow& row, std::ostream* os) {
  *os << row.name;
}

}  // namespace dztest
