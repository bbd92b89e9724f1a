#pragma once
// The draws the record and item generators share: a whole number in a
// range, a yes with a probability, one element of a list.

#include <cstddef>
#include <random>
#include <vector>

namespace syncharness::gendraw {

inline int between(std::mt19937& g, int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }
inline bool chance(std::mt19937& g, double p) { return std::bernoulli_distribution(p)(g); }
template <class T>
const T& pick(std::mt19937& g, const std::vector<T>& v) {
  return v[static_cast<size_t>(between(g, 0, static_cast<int>(v.size()) - 1))];
}

}  // namespace syncharness::gendraw
