#include <cstdio>

int main() {
  std::puts("Stowhaven Cloud Client: the program shell is not built yet.");
  return 0;
}
