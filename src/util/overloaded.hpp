#pragma once
// Builds one visitor for std::visit out of several lambdas, one per alternative.

namespace tesmari::util {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace tesmari::util
