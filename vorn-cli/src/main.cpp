#include <cstdio>
#include <string_view>

#include "build_info.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("vorn %.*s\n", static_cast<int>(vorn::build::banner.size()), vorn::build::banner.data());
    return 0;
  }
  std::fputs("error: the command line is not built yet; only --version works\n", stderr);
  return 2;
}
