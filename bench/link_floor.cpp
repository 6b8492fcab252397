// Loads the executable's shared libraries and ends (see bench/CMakeLists.txt); with an
// argument it stays until its standard input ends, a process of those libraries at
// rest beside which bench/idle_desktop.py measures the desktop.
#include <cstdio>

int main(int argc, char**) {
  if (argc > 1)
    while (std::getchar() != EOF) {
    }
  return 0;
}
