// The abbreviation shared by the text printouts of volumes, vectors and matrices: long
// sequences show their first and last items around an ellipsis.
#pragma once

#include <cstdint>
#include <ostream>

// Calls item(i) for every shown index of a sequence of `count` items. With more than
// head + tail items only the first `head` and the last `tail` are shown, with ellipsis()
// called between them.
template <class Item, class Ellipsis>
void forEachShown(std::int64_t count, std::int64_t head, std::int64_t tail, Item&& item,
                  Ellipsis&& ellipsis) {
  if (count <= head + tail) {
    for (std::int64_t i = 0; i < count; ++i) item(i);
    return;
  }
  for (std::int64_t i = 0; i < head; ++i) item(i);
  ellipsis();
  for (std::int64_t i = count - tail; i < count; ++i) item(i);
}

// "[", the shown elements element(i) separated by blanks with " ..." for the ones left out,
// "]".
template <class Element>
void printBracketed(std::ostream& out, std::int64_t count, std::int64_t head, std::int64_t tail,
                    Element&& element) {
  out << "[";
  forEachShown(
      count, head, tail,
      [&](std::int64_t i) {
        if (i > 0) out << " ";
        out << element(i);
      },
      [&] { out << " ..."; });
  out << "]";
}
