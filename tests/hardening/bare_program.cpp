// A program whose functions a hardened build would protect: a local buffer filled through a
// call FORTIFY checks.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  char buffer[64];
  std::memcpy(buffer, argv[0], std::strlen(argv[0]) % sizeof(buffer));
  std::snprintf(buffer, sizeof(buffer) - 1, "%d", argc);
  std::puts(buffer);
  return 0;
}
