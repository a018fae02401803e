#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace pelmor::base::testing_support {

// Parameterised cases carry a readable `name`. Test names built from it (rather than from gtest's
// byte dump, which holds pointers) stay the same from run to run, which CTest's discovery needs.
inline std::string identifier(std::string_view name) {
  std::string out;
  for (char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return identifier(info.param.name);
  }
};

}  // namespace pelmor::base::testing_support
