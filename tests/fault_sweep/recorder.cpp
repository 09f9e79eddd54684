// The command of the swept launcher file and the engine of the swept install:
// appends "ran" and its arguments, one line, to the file named by
// KELVAST_SWEEP_LOG. Small on purpose: it is packed into every launcher file
// and expanded by every install run of the sweep.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("KELVAST_SWEEP_LOG");
  if (log == nullptr) return 3;
  std::FILE* out = std::fopen(log, "ab");
  if (out == nullptr) return 4;
  std::fputs("ran", out);
  for (int i = 1; i < argc; ++i) {
    std::fputc(' ', out);
    std::fputs(argv[i], out);
  }
  std::fputc('\n', out);
  return std::fclose(out) == 0 ? 0 : 4;
}
